// The stamp pass: what the index holds of a tree, loaded from its packed
// form or its rows, and the parallel listing that compares the tree with
// it, one directory at a time, each opened by the path the index knows it
// by. A directory swapped for another since shows other identities, so
// that its files are kept and the walk, which opens each entry by its name
// from its directory's descriptor, checks them as they are.
#include "index/StampPass.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "index/DirRuns.h"
#include "io/Descriptor.h"

namespace vyn::index {
namespace {

// Directories with more files than this look their files up by name in a
// table; fewer, one after the other.
constexpr size_t kFewFiles = 16;

// One entry of a listing and what the pass made of it.
struct Entry {
  io::DirName name;
  int64_t child = -1;  // a subdirectory the index knows: its place in stored
  bool keep = false;   // for the walk, whatever lies below it
};

// Finds stored files by name, expecting them in the order they were stored.
class FileFinder {
 public:
  explicit FileFinder(const std::vector<StoredFile>& files) : files_(files) {}
  const StoredFile* Find(const std::string& name) {
    if (next_ < files_.size() && files_[next_].name == name) return &files_[next_++];
    if (files_.size() <= kFewFiles) {
      for (size_t i = 0; i < files_.size(); ++i) {
        if (files_[i].name == name) {
          next_ = i + 1;
          return &files_[i];
        }
      }
      return nullptr;
    }
    if (byName_.empty()) {
      for (size_t i = 0; i < files_.size(); ++i) byName_.emplace(files_[i].name, i);
    }
    auto it = byName_.find(name);
    if (it == byName_.end()) return nullptr;
    next_ = it->second + 1;
    return &files_[it->second];
  }

 private:
  const std::vector<StoredFile>& files_;
  size_t next_ = 0;
  std::unordered_map<std::string_view, size_t> byName_;
};

}  // namespace

void LoadStored(IndexStore& store, const TreeRecord& tree, const std::string& root, StoredTree& stored) {
  // The packed form of a refresh of root, or of the whole tree.
  for (const std::string& key : {root, tree.path}) {
    stored.packed = store.Check(key);
    if (!stored.packed.empty() && UnpackCheck(stored.packed, root, stored.dirs)) return;
    if (key == tree.path) break;
  }
  stored.packed.clear();
  stored.dirs.clear();
  std::vector<DirRecord> dirs = store.Dirs(root);
  std::erase_if(dirs, [&tree](const DirRecord& dir) { return dir.tree != tree.id; });
  // A holder's path is a prefix of what it holds, so it sorts first.
  std::sort(dirs.begin(), dirs.end(), [](const DirRecord& a, const DirRecord& b) { return a.path < b.path; });
  if (dirs.empty() || dirs.front().path != root) return;
  std::unordered_map<int64_t, size_t> byId;
  std::unordered_map<std::string_view, size_t> byPath;
  stored.dirs.resize(dirs.size());
  for (size_t i = 0; i < dirs.size(); ++i) {
    stored.dirs[i].path = std::move(dirs[i].path);
    byId.emplace(dirs[i].id, i);
  }
  for (size_t i = 0; i < stored.dirs.size(); ++i) byPath.emplace(stored.dirs[i].path, i);
  for (size_t i = 1; i < stored.dirs.size(); ++i) {
    const std::string& path = stored.dirs[i].path;
    auto holder = byPath.find(ParentDir(path));
    if (holder == byPath.end()) continue;
    stored.dirs[i].holder = holder->second;
    const size_t start = holder->first.size();
    stored.dirs[holder->second].subdirs.push_back(std::string_view(path).substr(start, path.size() - start - 1));
  }
  stored.rows = store.Files();
  std::erase_if(stored.rows, [&byId](const FileRecord& file) { return !byId.contains(file.dir); });
  std::sort(stored.rows.begin(), stored.rows.end(), [](const FileRecord& a, const FileRecord& b) {
    return a.dir != b.dir ? a.dir < b.dir : a.pos < b.pos;
  });
  for (const FileRecord& file : stored.rows) {
    // A stamp without its change time was taken too close to a change to
    // be trusted.
    const bool trusted = file.indexed && file.stamp.changed != 0;
    stored.dirs[byId[file.dir]].files.push_back({file.name, file.stamp, trusted});
  }
}

StampPass::StampPass(const StoredTree& tree, const Candidates* candidates, const StampPassOptions& options) {
  const std::vector<StoredDir>& stored = tree.dirs;
  const size_t count = stored.size();
  std::unordered_map<std::string_view, size_t> byPath;
  for (size_t i = 0; i < count; ++i) byPath.emplace(stored[i].path, i);
  std::vector<std::vector<Entry>> listed(count);
  std::vector<char> listedWhole(count, 0);
  std::atomic<int64_t> kept{0}, differing{0};

  // The index's candidates in dir.
  auto admittedIn = [candidates](const StoredDir& dir) {
    std::unordered_set<std::string_view> admitted;
    if (candidates) {
      if (const Candidates::Dir* found = candidates->Find(dir.path)) {
        for (const std::string& name : found->names) admitted.insert(name);
      }
    }
    return admitted;
  };
  // Takes directory i as the index holds it, without listing it.
  auto asStored = [&](size_t i, std::vector<StoredFile>& unpacked) {
    const StoredDir& dir = stored[i];
    const std::vector<StoredFile>* files = nullptr;
    if (!StoredFiles(dir, unpacked, files)) return;
    const std::unordered_set<std::string_view> admitted = admittedIn(dir);
    std::vector<Entry>& entries = listed[i];
    int64_t keptHere = 0, differingHere = 0;
    for (const StoredFile& file : *files) {
      if (file.trusted && candidates && !admitted.contains(file.name)) continue;
      differingHere += file.trusted ? 0 : 1;
      ++keptHere;
      entries.push_back({{std::string(file.name), DT_UNKNOWN}, -1, true});
    }
    for (std::string_view subdir : dir.subdirs) {
      std::string path = dir.path + std::string(subdir) + "/";
      auto child = byPath.find(path);
      Entry entry{{std::string(subdir), DT_UNKNOWN}, -1, true};
      if (child != byPath.end()) {
        entry.child = static_cast<int64_t>(child->second);
        entry.keep = false;
      }
      entries.push_back(std::move(entry));
    }
    kept += keptHere;
    differing += differingHere;
    listedWhole[i] = 1;
  };
  auto listedNow = [&options, &stored](size_t i) {
    return !options.only || std::binary_search(options.only->begin(), options.only->end(), stored[i].path);
  };
  // Lists directory i, open as fd, and decides on each of its entries;
  // keeps those the walk may be given.
  auto compare = [&](size_t i, const io::Fd& fd, std::vector<io::DirName>& names, std::vector<StoredFile>& unpacked) {
    const StoredDir& dir = stored[i];
    names.clear();
    const std::vector<StoredFile>* files = nullptr;
    if (!fd || io::ListDirectory(fd.Get(), names) != 0 || !StoredFiles(dir, unpacked, files)) return;
    const std::unordered_set<std::string_view> admitted = admittedIn(dir);
    FileFinder finder(*files);
    std::vector<Entry>& entries = listed[i];
    int64_t keptHere = 0, differingHere = 0;
    for (io::DirName& name : names) {
      if (name.Name == "." || name.Name == "..") continue;
      Entry entry{std::move(name), -1, true};
      // What the listing does not tell is looked at, following a link as
      // the walk of the update did.
      bool directory = entry.name.Type == DT_DIR;
      io::Status status;
      if (!directory && entry.name.Type != DT_REG && entry.name.Type != DT_LNK &&
          entry.name.Type != DT_UNKNOWN) {
        entries.push_back(std::move(entry));  // a FIFO, a device: the walk decides
        continue;
      }
      if (!directory) {
        if (!io::StatAt(fd.Get(), entry.name.Name.c_str(), true, status)) {
          entries.push_back(std::move(entry));  // the walk says why
          continue;
        }
        directory = S_ISDIR(status.mode);
      }
      if (directory) {
        if (std::find(dir.subdirs.begin(), dir.subdirs.end(), std::string_view(entry.name.Name)) != dir.subdirs.end()) {
          auto child = byPath.find(dir.path + entry.name.Name + "/");
          if (child != byPath.end()) {
            entry.child = static_cast<int64_t>(child->second);
            entry.keep = false;
          }
        }
        entries.push_back(std::move(entry));
        continue;
      }
      if (S_ISREG(status.mode)) {
        const StoredFile* file = finder.Find(entry.name.Name);
        if (!file || !file->trusted || !(file->stamp == StampOf(status))) {
          ++differingHere;
        } else if (candidates && !admitted.contains(entry.name.Name)) {
          entry.keep = false;
        }
        if (entry.keep) ++keptHere;
      }
      if (entry.keep) entries.push_back(std::move(entry));
    }
    kept += keptHere;
    differing += differingHere;
    listedWhole[i] = 1;
  };

  std::atomic<size_t> next{0};
  auto work = [&] {
    std::vector<io::DirName> names;
    std::vector<StoredFile> unpacked;
    // Neighbours are mostly a directory and those it holds: each is opened
    // from its holder's descriptor where the thread has it, from the one
    // before, else by its path.
    std::vector<std::pair<size_t, io::Fd>> chain;
    for (size_t first; (first = next.fetch_add(kDirRun)) < count;) {
      chain.clear();
      for (size_t i = first; i < std::min(first + kDirRun, count); ++i) {
        if (!listedNow(i)) {
          asStored(i, unpacked);
          continue;
        }
        const StoredDir& dir = stored[i];
        while (!chain.empty() && chain.back().first != dir.holder) chain.pop_back();
        io::Fd fd;
        if (!chain.empty() && i != 0) {
          const size_t within = stored[dir.holder].path.size();
          fd.Reset(io::OpenDirectoryAt(chain.back().second.Get(),
                                       dir.path.substr(within, dir.path.size() - within - 1)));
        } else {
          fd.Reset(io::OpenDirectoryAt(AT_FDCWD, dir.path));
        }
        compare(i, fd, names, unpacked);
        if (fd) chain.emplace_back(i, std::move(fd));
      }
    }
  };
  OnDirThreads(options.threads, count, work);

  // What lies below a directory decides whether the walk enters it: each
  // directory comes after those that hold it, so from the last one up.
  std::vector<char> leads(count, 0);
  for (size_t i = count; i-- > 0;) {
    if (!listedWhole[i]) {
      leads[i] = 1;  // the walk lists it, and says what went wrong
      continue;
    }
    std::vector<io::DirName> names;
    for (Entry& entry : listed[i]) {
      if (entry.keep || (entry.child >= 0 && leads[static_cast<size_t>(entry.child)])) {
        names.push_back(std::move(entry.name));
      }
    }
    leads[i] = !names.empty();
    if (leads[i] || i == 0) names_.emplace(stored[i].path, std::move(names));
  }
  kept_ = kept;
  differing_ = differing;
}

bool StampPass::Names(const std::string& dir, std::vector<io::DirName>& names) const {
  auto it = names_.find(dir);
  if (it == names_.end()) return false;
  names.insert(names.end(), it->second.begin(), it->second.end());
  return true;
}

}  // namespace vyn::index
