// Fixture trees for the file search tests and a recorder of the search's
// events.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/VYNSearchFileGrep.h"
#include "platform/Application.h"
#include "platform/FormFile.h"
#include "platform/MessageBox.h"
#include "tests/support/TempTree.h"
#include "tests/support/Unprivileged.h"

namespace vyn::testing {

namespace fs = std::filesystem;

class TreeTest : public TempTreeTest {
 protected:
  // A component for a search without worker over the tree; fast: the
  // fast walk on four threads.
  std::unique_ptr<TVYNSearchFileGrep> Grep(const std::string& masks = "*",
                                           const std::string& templateText = "", bool fast = false) {
    auto grep = std::make_unique<TVYNSearchFileGrep>();
    grep->SetThreadedSearch(false);
    grep->SetDirs(root_);
    grep->SetFileMasks(masks);
    grep->SetListAhead(fast);
    grep->SetContentThreads(4);
    grep->SetTemplate(templateText);
    return grep;
  }
  // Makes a file's access time later than its other times (the status
  // change that setting it causes included), as after a recent read, so
  // that reading it ahead of the walk leaves the access time alone.
  void ReadBefore(const std::string& name) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    timespec later = now;
    later.tv_sec += 60;
    Times(name, later, timespec{now.tv_sec - 3600, 0});
  }

};

// Records every event of a search as a line: "dir ~/sub/", "file a.txt",
// "found ~/a.txt", "error ~/x: reason", "finished", "cancel", "end", with
// the tree's path shown as "~". then() runs after each event is recorded.
class Recorder {
 public:
  Recorder(TVYNSearchFileGrep& grep, std::string root) : root_(std::move(root)) {
    grep.SetOnDirChange(TVYNQOnFileChangeEvent([this, &grep](TObject* sender, std::string path) {
      Check(sender, grep);
      Add("dir " + Short(path));
    }));
    grep.SetOnFileChange(TVYNQOnFileChangeEvent([this, &grep](TObject* sender, std::string name) {
      Check(sender, grep);
      Add("file " + name);
    }));
    grep.SetOnFound(TVYNQOnFoundEvent([this, &grep](TObject* sender, PVYNQFileRecord record) {
      Check(sender, grep);
      records.push_back(*record);
      Add("found " + Short(record->Dir + record->Filename));
    }));
    grep.SetOnFileError(TVYNQOnFileErrorEvent([this, &grep](TObject* sender, std::string path, std::string why) {
      Check(sender, grep);
      for (size_t at; (at = why.find(root_)) != std::string::npos;) why.replace(at, root_.size(), "~");
      Add("error " + Short(path) + ": " + why);
    }));
    grep.SetOnFinished(TNotifyEvent([this, &grep](TObject* sender) {
      Check(sender, grep);
      Add("finished");
    }));
    grep.SetOnCancel(TNotifyEvent([this, &grep](TObject* sender) {
      Check(sender, grep);
      Add("cancel");
    }));
    grep.SetOnEnd(TNotifyEvent([this, &grep](TObject* sender) {
      Check(sender, grep);
      ended = true;
      Add("end");
    }));
  }

  // Only the events of one kind ("found", "dir", ...).
  std::vector<std::string> Only(const std::string& kind) const {
    std::vector<std::string> kept;
    for (const std::string& event : events) {
      if (event.compare(0, kind.size() + 1, kind + " ") == 0) kept.push_back(event);
    }
    return kept;
  }

  std::string Short(const std::string& path) const {
    return path.compare(0, root_.size(), root_) == 0 ? "~" + path.substr(root_.size()) : path;
  }

  std::vector<std::string> events;
  std::vector<TVYNQFileRecord> records;
  bool ended = false;
  std::function<void(const std::string&)> then;

 private:
  void Check(TObject* sender, TVYNSearchFileGrep& grep) {
    EXPECT_EQ(sender, &grep);
    EXPECT_TRUE(Application().IsMainThread());
  }
  void Add(std::string event) {
    events.push_back(event);
    if (then) then(event);
  }
  std::string root_;
};

// Records the message boxes shown while it lives.
class MessageBoxes {
 public:
  MessageBoxes() {
    old_ = SetMessageBoxService([this](const TMessageBoxRequest& request) {
      shown.push_back(request);
      return static_cast<int>(mrYes);
    });
  }
  ~MessageBoxes() { SetMessageBoxService(old_); }
  std::vector<TMessageBoxRequest> shown;

 private:
  TMessageBoxService old_;
};

// Runs the main thread's synchronise requests until done() or a timeout.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Application().WaitForWork(std::chrono::milliseconds(20));
    Application().ProcessMessages();
  }
  return true;
}

// Runs the search that stored holds, its settings taken through a form
// file and back, in the walk named: "plain", "fast" (four threads) or
// "threaded"; answers its hits and errors in the order they came.
inline std::vector<std::string> RunStored(const TVYNSearchFileGrep& stored, const std::string& walk,
                                          const std::string& root) {
  TVYNSearchFileGrep grep;
  ComponentFromText(ComponentToText(stored), grep);
  EXPECT_EQ(ComponentToText(grep), ComponentToText(stored));
  grep.SetThreadedSearch(walk == "threaded");
  grep.SetListAhead(walk == "fast");
  grep.SetContentThreads(4);
  Recorder recorder(grep, root);
  grep.Execute();
  EXPECT_TRUE(PumpUntil([&] { return recorder.ended; })) << walk;
  std::vector<std::string> found;
  for (const std::string& event : recorder.events) {
    if (event.starts_with("found ") || event.starts_with("error ")) found.push_back(event);
  }
  return found;
}

}  // namespace vyn::testing
