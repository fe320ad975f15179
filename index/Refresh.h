// One refresh of an index: the walk tells the directories and files under
// a directory in its order, with each file's status where it looked at it;
// on threads of its own the refresh compares each file with what the store
// holds, reads those that are new or changed and writes the store, one
// transaction per batch; once the walk has ended it takes over moved files,
// removes what the walk no longer found and packs what it stored for the
// next refresh to compare the tree with (QuickCheck.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "extract/Document.h"
#include "index/Store.h"
#include "io/Descriptor.h"
#include "io/DirLister.h"

namespace vyn::index {

struct RefreshCounts {
  int64_t dirs = 0;       // directories entered
  int64_t files = 0;      // regular files the walk found
  int64_t read = 0;       // files read (new or changed)
  int64_t bytes = 0;      // bytes read
  int64_t unchanged = 0;  // size, times and identity as stored: not read
  int64_t moved = 0;      // a file gone from one place found at another, not read again
  int64_t removed = 0;    // stored, but no longer found by the walk
  int64_t failed = 0;     // could not be read: every search reads them
  int64_t quick = 0;      // trees found unchanged by listing them beside what was stored, without a walk

  RefreshCounts& operator+=(const RefreshCounts& more) {
    dirs += more.dirs;
    files += more.files;
    read += more.read;
    bytes += more.bytes;
    unchanged += more.unchanged;
    moved += more.moved;
    removed += more.removed;
    failed += more.failed;
    quick += more.quick;
    return *this;
  }
};

struct RefreshOptions {
  int threads = 0;  // reading threads; 0: one per processor
  // A batch (one transaction) ends after this many trigrams or files.
  int64_t batchGrams = 8 << 20;
  int64_t batchFiles = 20'000;
  // A file changed this close to its reading may change again within the
  // resolution of its times: it is read again by the next refresh.
  int64_t recentNs = 2'000'000'000;
  // The walk may report a name of a directory more than once (it has more
  // than one mask); the repeats are left out.
  bool namesRepeat = true;
  // A tree that the walk takes whole is first compared with what the last
  // update packed of it, by listing its directories, and packed again by a
  // refresh that walked it (see QuickCheck.h). A refresh packs when this is
  // set; the index component clears it for a walk that leaves entries out.
  bool quickCheck = true;
  // Files left out by identity: the index's own files, when they lie in
  // the tree.
  std::vector<io::Identity> leaveOut;
  // Documents and archives whose extracted text is indexed instead of
  // their bytes (off: bytes), as find -t reads them with the same settings.
  extract::Settings documents;
  // Every file is read again, whatever its stamp says (the documents
  // setting changed since the last update).
  bool rereadAll = false;
  // A watcher's refresh, of some directories' own entries: set, the
  // refresh covers the files of each directory of own (stored ones, each
  // ending in '/') and, whole, each directory of whole (below one of own:
  // those that came, which the walk reports with all they hold, and those
  // that are gone, removed with all they held). Every other directory
  // stored below root stays as it is, and so does a directory of own that
  // the walk did not report. The walk reports the files of each directory
  // of own, without going below, and the directories of whole that are
  // there. Nothing is packed.
  std::vector<std::string> own;
  std::vector<std::string> whole;
  // Called with a file's path once its bytes are read, before the reader
  // asks whether the file changed meanwhile, on the thread that read it:
  // tests change the file there.
  std::function<void(const std::string&)> afterRead;
};

// What a refresh compares of a file's status, and the time now, both in
// nanoseconds since 1970.
FileStamp StampOf(const io::Status& status);
int64_t Now();

// What the walk's own look at a file's status told.
struct Looked {
  enum Kind : uint8_t {
    kNot,      // it did not look: the refresh does
    kRegular,  // a regular file, of that stamp
    kOther,    // not a regular file, or its status could not be had
  };
  Kind kind = kNot;
  FileStamp stamp;
};

// A file that could not be read, and why.
struct RefreshError {
  std::string path;
  std::string reason;
};

class Refresh {
 public:
  // Refreshes the part of tree (of store) under root (absolute, ending in
  // '/'), which must be the tree's directory or one the store knows in it
  // (with options.own, what those say of it). The store is the refresh's
  // until Finish or Abandon returns.
  Refresh(IndexStore& store, int64_t tree, std::string root, RefreshOptions options);
  // Abandons the refresh unless Finish has run.
  ~Refresh();
  Refresh(const Refresh&) = delete;
  Refresh& operator=(const Refresh&) = delete;

  // The walk entered dir (absolute, ending in '/'), root first.
  void Dir(const std::string& dir);
  // The walk found name in dir, the directory it entered last; what is
  // not a regular file when it is looked at is left out.
  void File(const std::string& dir, const std::string& name, const Looked& looked = {});
  // True once the refresh has stopped on an error, which Finish raises;
  // the walk need not go on.
  bool Failed() const;
  // What the refresh has done so far.
  RefreshCounts Counts() const;
  // The files that could not be read since the last call.
  std::vector<RefreshError> TakeErrors();

  // After a walk that went to its end: writes everything, takes over moved
  // files, removes what was not found and commits. stop is asked while it
  // waits; when it answers true the refresh is abandoned and Finish answers
  // false. Raises the error the refresh stopped on.
  bool Finish(const std::function<bool()>& stop);
  // Stops and undoes the batch under way; the batches committed before
  // stay.
  void Abandon();

 private:
  struct State;
  struct Event {
    std::string dir;   // empty in a file event: the directory of the event before
    std::string name;  // empty: the walk entered dir
    Looked looked;
  };
  // Hands the walk's events over to the refresh thread.
  void Flush();

  std::unique_ptr<State> state_;
  // Events not yet handed over, and the directory of the last one.
  std::vector<Event> pending_;
  std::string lastDir_;
};

}  // namespace vyn::index
