// The packed form of what an update stored of a tree, and the check that
// lists the tree beside it on threads of its own, each directory opened by
// its name from the descriptor of the one that holds it.
#include "index/QuickCheck.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cassert>
#include <tuple>
#include <unordered_map>

#include "index/DirRuns.h"
#include "io/Descriptor.h"
#include "io/DirLister.h"

namespace vyn::index {
namespace {

constexpr uint64_t kPackVersion = 3;

// The packed form is a run of numbers in seven bits a byte (the last byte
// of each without the top bit) and of texts after their lengths. A file's
// numbers are mostly differences from the file before it in its directory,
// so that a tree's form stays small: it is read whole by every refresh.
class Writer {
 public:
  void Number(uint64_t value) {
    for (; value >= 0x80; value >>= 7) out.push_back(static_cast<char>(value | 0x80));
    out.push_back(static_cast<char>(value));
  }
  void Difference(int64_t now, int64_t before) {
    const uint64_t d = static_cast<uint64_t>(now) - static_cast<uint64_t>(before);
    Number((d << 1) ^ (static_cast<int64_t>(d) < 0 ? ~uint64_t{0} : 0));
  }
  void Text(std::string_view text) {
    Number(text.size());
    out.append(text);
  }
  std::string out;
};

// Reads what Writer wrote; past the end it gives zeros and stays failed.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  uint64_t Number() {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at_ >= in_.size()) break;
      const auto byte = static_cast<uint8_t>(in_[at_++]);
      value |= uint64_t{byte & 0x7Fu} << shift;
      if (byte < 0x80) return value;
    }
    failed_ = true;
    return 0;
  }
  int64_t Difference(int64_t before) {
    const uint64_t z = Number();
    return static_cast<int64_t>(static_cast<uint64_t>(before) + ((z >> 1) ^ (~(z & 1) + 1)));
  }
  std::string_view Text() {
    const uint64_t size = Number();
    if (failed_ || in_.size() - at_ < size) {
      failed_ = true;
      return {};
    }
    at_ += size;
    return in_.substr(at_ - size, size);
  }
  size_t At() const { return at_; }
  void Skip(uint64_t size) {
    if (in_.size() - at_ < size) failed_ = true;
    at_ = failed_ ? in_.size() : at_ + size;
  }
  bool Failed() const { return failed_; }

 private:
  std::string_view in_;
  size_t at_ = 0;
  bool failed_ = false;
};

// One file as packed, read in turn; the differences run from the file
// before.
class PackedFiles {
 public:
  explicit PackedFiles(Reader in) : in_(in) {}
  bool Next(std::string_view& name, int64_t& pos, FileStamp& stamp) {
    name = in_.Text();
    pos = pos_ = in_.Difference(pos_ + 1);
    stamp_.device = static_cast<uint64_t>(in_.Difference(static_cast<int64_t>(stamp_.device)));
    stamp_.inode = static_cast<uint64_t>(in_.Difference(static_cast<int64_t>(stamp_.inode)));
    stamp_.size = static_cast<int64_t>(in_.Number());
    stamp_.modified = in_.Difference(stamp_.modified);
    stamp_.changed = in_.Difference(stamp_.changed);
    stamp = stamp_;
    return !in_.Failed();
  }

 private:
  Reader in_;
  int64_t pos_ = -1;
  FileStamp stamp_{0, 0, 0, 0, 0};
};

void WriteFile(Writer& out, const FileRecord& file, const FileRecord* before) {
  const FileRecord none{0, 0, {}, -1, {0, 0, 0, 0, 0}, false};
  const FileRecord& last = before ? *before : none;
  out.Text(file.name);
  out.Difference(file.pos, last.pos + 1);
  out.Difference(static_cast<int64_t>(file.stamp.device), static_cast<int64_t>(last.stamp.device));
  out.Difference(static_cast<int64_t>(file.stamp.inode), static_cast<int64_t>(last.stamp.inode));
  out.Number(static_cast<uint64_t>(file.stamp.size));
  out.Difference(file.stamp.modified, last.stamp.modified);
  out.Difference(file.stamp.changed, last.stamp.changed);
}

// One packed directory.
struct Packed {
  size_t holder = 0;                      // the directory that holds it; 0 (itself) for the tree's
  std::string_view name;                  // in its holder; the tree's whole path for the tree's
  std::vector<std::string_view> subdirs;  // names, by position
  size_t files = 0;                       // where its files begin
  uint64_t fileCount = 0;
};

// The directories a checking thread holds open: the tree's and those down
// to the one it checked last, so that the next opens by name from the
// nearest one they share (the tree's by its path). A tree deeper than the
// thread's descriptors allow is no answer: the refresh walks it.
class OpenChain {
 public:
  explicit OpenChain(const std::vector<Packed>& dirs) : dirs_(dirs) {}

  // An open descriptor of directory i, or -1 (with errno set) when it or
  // one on the way to it cannot be opened; valid until the next call.
  int Get(size_t i) {
    up_.clear();
    for (size_t at = i;; at = dirs_[at].holder) {
      up_.push_back(at);
      if (at == 0) break;
    }
    // What the chain shares with the way down to i stays open.
    size_t shared = 0;
    while (shared < held_.size() && shared < up_.size() && held_[shared].dir == up_[up_.size() - 1 - shared]) {
      ++shared;
    }
    held_.resize(shared);
    for (size_t k = shared; k < up_.size(); ++k) {
      const size_t at = up_[up_.size() - 1 - k];
      const int base = held_.empty() ? AT_FDCWD : held_.back().fd.Get();
      const int fd = io::OpenDirectoryAt(base, std::string(dirs_[at].name));
      if (fd < 0) return -1;
      held_.push_back({at, io::Fd(fd)});
    }
    assert(held_.front().dir == 0 && held_.back().dir == i);
    return held_.back().fd.Get();
  }

 private:
  struct Level {
    size_t dir;
    io::Fd fd;
  };
  const std::vector<Packed>& dirs_;
  std::vector<Level> held_;  // from the tree's directory down
  std::vector<size_t> up_;   // from the one asked for up to the tree's
};

// Compares one directory's listing with what was packed of it.
class DirCheck {
 public:
  DirCheck(std::string_view packed, const Packed& dir, const CheckOptions& options)
      : dir_(dir), files_([&] {
          Reader in(packed);
          in.Skip(dir.files);
          return in;
        }()),
        options_(options) {}

  // names: room for the listing, kept between directories.
  bool Unchanged(int fd, std::vector<io::DirName>& names) {
    names.clear();
    if (io::ListDirectory(fd, names) != 0) return false;
    for (const io::DirName& entry : names) {
      if (entry.Name == "." || entry.Name == "..") continue;
      if (!Entry(fd, entry.Name, entry.Type)) return false;
    }
    return subdirsSeen_ == dir_.subdirs.size() && filesSeen_ == dir_.fileCount;
  }

 private:
  bool Entry(int dirFd, const std::string& name, unsigned char type) {
    if (type == DT_DIR) return Subdir(name);
    // The walk follows links, and looks at what a listing does not tell.
    if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN) return false;
    io::Status status;
    if (!io::StatAt(dirFd, name.c_str(), true, status)) {
      // A link whose target is missing is no file to the walk, which passes
      // it over without a word; one that loops, or any other failure, the
      // walk reports.
      return errno == ENOENT && io::StatAt(dirFd, name.c_str(), false, status) && S_ISLNK(status.mode);
    }
    if (S_ISDIR(status.mode)) return Subdir(name);
    if (!S_ISREG(status.mode)) return false;
    const int64_t pos = nextPos_++;
    const io::Identity identity{static_cast<uint64_t>(status.device), static_cast<uint64_t>(status.inode)};
    if (std::find(options_.leaveOut.begin(), options_.leaveOut.end(), identity) != options_.leaveOut.end()) {
      return true;
    }
    if (filesSeen_++ == dir_.fileCount) return false;
    std::string_view packedName;
    int64_t packedPos = 0;
    FileStamp packed;
    return files_.Next(packedName, packedPos, packed) && packedName == name && packedPos == pos &&
           packed == StampOf(status);
  }

  bool Subdir(std::string_view name) {
    return subdirsSeen_ < dir_.subdirs.size() && dir_.subdirs[subdirsSeen_++] == name;
  }

  const Packed& dir_;
  PackedFiles files_;
  size_t subdirsSeen_ = 0;
  uint64_t filesSeen_ = 0;
  int64_t nextPos_ = 0;
  const CheckOptions& options_;
};

}  // namespace

std::string PackCheck(const std::string& root, const std::vector<DirRecord>& dirs,
                      const std::vector<FileRecord>& files) {
  std::unordered_map<int64_t, size_t> byId;
  for (size_t i = 0; i < dirs.size(); ++i) byId.emplace(dirs[i].id, i);
  // Each directory's subdirectories by position, which must run from 0 up
  // as a walk gives them: (holder, position, subdirectory).
  std::vector<std::tuple<size_t, int64_t, size_t>> links;
  std::vector<size_t> holder(dirs.size(), dirs.size());
  size_t top = dirs.size();
  for (size_t i = 0; i < dirs.size(); ++i) {
    const DirRecord& dir = dirs[i];
    if (dir.path == root) {
      top = i;
      continue;
    }
    auto parent = byId.find(dir.parent);
    if (parent == byId.end() || dirs[parent->second].path != ParentDir(dir.path)) return {};
    holder[i] = parent->second;
    links.emplace_back(parent->second, dir.pos, i);
  }
  if (top == dirs.size()) return {};
  std::sort(links.begin(), links.end());
  std::vector<size_t> firstLink(dirs.size() + 1, 0);  // [first, end) of each holder's links
  for (size_t k = 0; k < links.size(); ++k) {
    const auto [parent, pos, child] = links[k];
    const bool first = k == 0 || std::get<0>(links[k - 1]) != parent;
    if (pos != (first ? 0 : std::get<1>(links[k - 1]) + 1)) return {};
    ++firstLink[parent + 1];
  }
  for (size_t i = 0; i < dirs.size(); ++i) firstLink[i + 1] += firstLink[i];
  // The files come by directory and position; a directory's last change
  // is the latest time among its files.
  std::vector<std::pair<size_t, size_t>> filesOf(dirs.size(), {0, 0});  // [first, end)
  std::vector<int64_t> latest(dirs.size(), 0);
  for (size_t i = 0; i < files.size(); ++i) {
    auto dir = byId.find(files[i].dir);
    if (dir == byId.end()) return {};
    auto& range = filesOf[dir->second];
    if (range.first == range.second) {
      range = {i, i};
    } else if (range.second != i || files[i - 1].pos >= files[i].pos) {
      return {};
    }
    range.second = i + 1;
    latest[dir->second] = std::max({latest[dir->second], files[i].stamp.modified, files[i].stamp.changed});
  }

  // Directories before their subdirectories, each after the number of the
  // one that holds it (0 for the tree's own, whose whole path is written).
  Writer out, section;
  out.Number(kPackVersion);
  out.Number(dirs.size());
  std::vector<uint64_t> number(dirs.size(), 0);
  std::vector<size_t> stack{top};
  uint64_t written = 0;
  while (!stack.empty()) {
    const size_t i = stack.back();
    stack.pop_back();
    number[i] = ++written;
    const std::string_view path = dirs[i].path;
    if (i == top) {
      out.Number(0);
      out.Text(path);
    } else {
      const size_t within = dirs[holder[i]].path.size();
      out.Number(number[holder[i]]);
      out.Text(path.substr(within, path.size() - within - 1));
    }
    section.out.clear();
    const auto [first, end] = filesOf[i];
    section.Number(end - first);
    for (size_t f = first; f < end; ++f) WriteFile(section, files[f], f == first ? nullptr : &files[f - 1]);
    out.Text(section.out);
    for (size_t k = firstLink[i + 1]; k-- > firstLink[i];) stack.push_back(std::get<2>(links[k]));
  }
  // The order in which a refresh compares them: the directories that
  // changed last first, as a change is likeliest where files changed
  // before.
  std::vector<size_t> order(dirs.size());
  for (size_t i = 0; i < dirs.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&latest](size_t a, size_t b) { return latest[a] > latest[b]; });
  for (const size_t i : order) out.Number(number[i]);
  return std::move(out.out);
}

namespace {

// The directories of a packed form, and the order in which a refresh
// compares them; false when the form cannot be read.
bool ReadPacked(std::string_view packed, std::vector<Packed>& dirs, std::vector<size_t>& order, int64_t& fileCount) {
  Reader in(packed);
  if (in.Number() != kPackVersion) return false;
  const uint64_t dirCount = in.Number();
  if (dirCount == 0 || dirCount > packed.size()) return false;
  dirs.assign(dirCount, {});
  fileCount = 0;
  for (uint64_t i = 0; i < dirCount && !in.Failed(); ++i) {
    Packed& dir = dirs[i];
    const uint64_t parent = in.Number();
    dir.name = in.Text();
    if (parent == 0) {
      if (i != 0) return false;
    } else {
      if (parent > i) return false;
      dir.holder = parent - 1;
      dirs[dir.holder].subdirs.push_back(dir.name);
    }
    const std::string_view section = in.Text();
    dir.files = in.At() - section.size();
    Reader files(section);
    dir.fileCount = files.Number();
    dir.files += files.At();
    fileCount += static_cast<int64_t>(dir.fileCount);
  }
  order.assign(dirCount, 0);
  std::vector<char> listed(dirCount, 0);
  for (size_t& i : order) {
    i = in.Number() - 1;
    if (i >= dirCount || listed[i]++) return false;
  }
  return !in.Failed();
}

}  // namespace

bool UnpackCheck(std::string_view packed, const std::string& root, std::vector<StoredDir>& stored) {
  std::vector<Packed> dirs;
  std::vector<size_t> order;
  int64_t fileCount = 0;
  if (!ReadPacked(packed, dirs, order, fileCount)) return false;
  // Holders come before what they hold, so each path is its holder's and
  // its own name.
  std::vector<int64_t> at(dirs.size(), -1);  // its place in stored, or -1 outside root
  std::vector<std::string> outside;          // the paths of those outside root, by place in dirs
  outside.resize(dirs.size());
  stored.clear();
  for (size_t i = 0; i < dirs.size(); ++i) {
    const int64_t holder = i == 0 ? -1 : at[dirs[i].holder];
    const std::string& holderPath = i == 0 ? outside[0] : holder >= 0 ? stored[static_cast<size_t>(holder)].path
                                                                      : outside[dirs[i].holder];
    std::string path = i == 0 ? std::string(dirs[i].name) : holderPath + std::string(dirs[i].name) + "/";
    if (!path.starts_with(root)) {
      outside[i] = std::move(path);
      continue;
    }
    at[i] = static_cast<int64_t>(stored.size());
    StoredDir& dir = stored.emplace_back();
    dir.path = std::move(path);
    if (holder >= 0) dir.holder = static_cast<size_t>(holder);
    dir.subdirs = dirs[i].subdirs;
    dir.packedFiles = packed.substr(dirs[i].files);
    dir.packedCount = dirs[i].fileCount;
  }
  return !stored.empty() && stored.front().path == root;
}

bool StoredFiles(const StoredDir& dir, std::vector<StoredFile>& files, const std::vector<StoredFile>*& found) {
  if (dir.packedCount == 0) {
    found = &dir.files;
    return true;
  }
  PackedFiles packed{Reader(dir.packedFiles)};
  files.resize(dir.packedCount);
  for (StoredFile& file : files) {
    int64_t pos = 0;
    if (!packed.Next(file.name, pos, file.stamp)) return false;
    // No change time: a stamp a refresh does not trust (PackCheck).
    file.trusted = file.stamp.changed != 0;
  }
  found = &files;
  return true;
}

bool Unchanged(std::string_view packed, const std::string& root, const CheckOptions& options,
               RefreshCounts& counts) {
  std::vector<Packed> dirs;
  std::vector<size_t> order;
  int64_t fileCount = 0;
  if (!ReadPacked(packed, dirs, order, fileCount) || dirs.front().name != root) return false;

  std::atomic<size_t> next{0};
  std::atomic<bool> differs{false};
  auto work = [&] {
    OpenChain chain(dirs);
    std::vector<io::DirName> names;
    // A run once taken is checked to its end, unless a difference was
    // found: past the last directory, next says that all were compared.
    auto stopped = [&] { return differs || (options.cancel && *options.cancel); };
    for (size_t first; !stopped() && (first = next.fetch_add(kDirRun)) < dirs.size();) {
      for (size_t k = first; k < std::min(first + kDirRun, dirs.size()) && !differs; ++k) {
        const int fd = chain.Get(order[k]);
        if (fd < 0 || !DirCheck(packed, dirs[order[k]], options).Unchanged(fd, names)) differs = true;
      }
    }
  };
  OnDirThreads(options.threads, dirs.size(), work);
  if (differs || next < dirs.size()) return false;
  counts = {};
  counts.dirs = static_cast<int64_t>(dirs.size());
  counts.files = counts.unchanged = fileCount;
  counts.quick = 1;
  return true;
}

}  // namespace vyn::index
