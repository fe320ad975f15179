// Directory enumeration: FindFirst / FindNext / FindClose over one directory
// with a name mask and an attribute mask, giving each entry's name, size,
// attribute bits, file times and identity (device and inode, so that a walker
// can recognise a directory it has already entered). Below them, for
// walkers that hold directories open and list them themselves (io/): an
// entry examined only when asked, or filled from its listing alone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileTime.h"

namespace vyn {

// Attribute bits of an entry and of the attribute mask.
inline constexpr int kAttrReadOnly = 0x01;  // the owner may not write
inline constexpr int kAttrHidden = 0x02;    // the name starts with "."
inline constexpr int kAttrSystem = 0x04;    // a device, FIFO or socket
inline constexpr int kAttrVolume = 0x08;    // never set here
inline constexpr int kAttrDirectory = 0x10;
inline constexpr int kAttrArchive = 0x20;  // every other non-directory
inline constexpr int kAttrAnyFile = 0x3F;

// FindFirst's and FindNext's answer when no (further) entry matched.
inline constexpr int kNoMoreFiles = -1;

// What an enumeration tells of one entry.
struct TFileEntry {
  std::string Name;  // the entry's name, without directory
  int64_t Size = 0;  // bytes; 0 for directories
  int Attr = 0;      // kAttr... bits
  // Universal times. CreationTime is the birth time where the file system
  // records one (a birth time of 0 counts as unknown), else the time of the
  // last status change.
  TFileTime CreationTime;
  TFileTime LastAccessTime;
  TFileTime LastWriteTime;
  // Identity and kind of what the entry leads to: the link's target for a
  // symbolic link, the link itself (lstat data) when the target cannot be
  // reached.
  dev_t Device = 0;
  ino_t Inode = 0;
  mode_t Mode = 0;
  bool IsLink = false;    // the entry itself is a symbolic link
  bool Dangling = false;  // a link whose target is missing, unreachable or loops
  int LinkError = 0;      // for such a link, the errno of following it
  bool HasBirthTime = false;
  // The times of the last write and of the last status change to the
  // nanosecond, since 1970 (0 where the status is not known): what tells
  // that a file may have changed since it was last looked at.
  int64_t ModifiedNs = 0;
  int64_t ChangedNs = 0;
  // errno of a failed status query of the entry (0 when it worked); the
  // entry is still returned, with its name and the kind the listing gave.
  int StatError = 0;
};

// An enumeration in progress: the current entry, and the open directory
// between FindFirst and FindClose. Moves, does not copy.
struct TSearchRec : TFileEntry {
  TSearchRec();
  TSearchRec(TSearchRec&&) noexcept;
  TSearchRec& operator=(TSearchRec&&) noexcept;
  ~TSearchRec();  // closes the directory

  // errno of opening or reading the directory (0 when it worked); set when
  // FindFirst or FindNext answers that errno.
  int Error = 0;

  struct Handle;
  std::unique_ptr<Handle> handle;
};

// Opens the directory of path ("dir/mask"; the part after the last "/" is
// the mask, a path without "/" names the current directory) and gives its
// first entry whose name matches the mask (case-insensitive, "*" any run of
// characters, "?" one character, "*.*" every name) and whose kind the
// attribute mask admits: directories, hidden and system entries only when
// their bit is in attr; other entries always. Entries come in the order the
// directory lists them, "." and ".." included when the mask matches them.
// Returns 0 with the entry in rec, kNoMoreFiles when nothing matched (an
// empty mask matches nothing), or the errno when the directory cannot be
// opened or read (also kept in rec.Error). The entry fields change only
// with an answer of 0. Entries are not opened, so FIFOs and devices never
// block.
int FindFirst(const std::string& path, int attr, TSearchRec& rec);
// Gives the next entry; same answers as FindFirst.
int FindNext(TSearchRec& rec);
// Closes the directory; the record keeps its last entry's fields.
void FindClose(TSearchRec& rec);

// Examines the entry name of the directory open as fd as FindFirst and
// FindNext examine an admitted entry: the status of what a link leads to
// (the link's own when that cannot be reached, or without follow), and an
// entry that can be listed but not queried with StatError set and the kind
// from type; nothing entry held before stays. Returns false when the entry
// no longer exists.
bool ExamineEntry(int fd, const std::string& name, unsigned char type, TFileEntry& entry, bool follow = true);

// Fills entry as far as the listing alone tells: the name, the attribute
// bits of the kind and the name (directory, system or archive; hidden), the
// kind in Mode when type gives one, nothing of the status. A link or an
// unknown kind counts as archive here.
void FillListedEntry(const std::string& name, unsigned char type, TFileEntry& entry);

// The system's text for an errno that FindFirst or FindNext answered.
std::string FindErrorMessage(int error);

// True when name matches mask as FindFirst matches them. Letters compare
// without case for ASCII; "?" takes one UTF-8 character (or one byte that
// starts none).
bool MatchesMask(std::string_view name, std::string_view mask);

}  // namespace vyn
