// Byte streams: the abstract stream with position, size, read, write and
// seek; a growable memory stream; a read-only file stream. Streams that hold
// their bytes contiguously (memory, mapped files) offer them as one view, so
// that searches can scan spans instead of reading byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <memory>
#include <vector>

#include "platform/DirEnum.h"

namespace vyn {

namespace io {
class FileReader;
}

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;

  // Reads up to count bytes at the position; returns how many were read
  // (0 at the end) and advances the position by that many.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes count bytes at the position; returns how many were written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position; returns the new position. Seeking before the start
  // raises EStreamError.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  virtual int64_t Position();
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  virtual int64_t Size();
  // Streams that cannot change size raise EStreamError.
  virtual void SetSize(int64_t size);

  // Reads or writes exactly count bytes, else raises EReadError/EWriteError.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes from source's position (count 0: all of source, from
  // its start); returns the number copied.
  int64_t CopyFrom(TStream& source, int64_t count);

  // Gives all bytes of the stream as one contiguous block when the stream
  // holds them so; the block stays valid until the stream is written,
  // resized or destroyed. Returns false when there is no such view.
  virtual bool View(const uint8_t*& data, int64_t& size);
};

// A stream over a growable block of memory. The position may lie beyond the
// end; a write there fills the gap with zero bytes.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Position() override { return position_; }
  int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }
  void SetSize(int64_t size) override;
  bool View(const uint8_t*& data, int64_t& size) override;

  // Empties the stream and rewinds it.
  void Clear();
  uint8_t* Memory() { return bytes_.data(); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  // Replaces the contents by all of source (from its start); position 0.
  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& target);
  // Replaces the contents by what the descriptor gives from its offset to
  // its end (pipes, terminals and devices too); position 0. Raises
  // EReadError with the system's reason.
  void LoadFromDescriptor(int fd);
  // Raise EFOpenError when the file cannot be opened or created, and
  // EReadError/EWriteError naming it when it cannot be read or written.
  void LoadFromFile(const std::string& path);
  void SaveToFile(const std::string& path);

 private:
  std::vector<uint8_t> bytes_;
  int64_t position_ = 0;
};

// A file opened for reading. Regular files are mapped on the first View()
// call (io/Map.h); pipes and special files are read through the
// descriptor.
class TFileStream : public TStream {
 public:
  enum class OpenMode {
    kRead,         // any file the system lets us open
    kReadRegular,  // refuses anything but a regular file, without blocking on FIFOs
  };
  // Raises EFOpenError naming the file and the system's reason.
  explicit TFileStream(const std::string& path, OpenMode mode = OpenMode::kRead);
  // Opens name in the directory open as dirfd, through a link at name only
  // with follow.
  TFileStream(int dirfd, const std::string& name, OpenMode mode, bool follow);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  // Raises EWriteError: the stream is read-only.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Position() override;
  int64_t Size() override;
  bool View(const uint8_t*& data, int64_t& size) override;

  const std::string& FileName() const { return path_; }
  int Handle() const;
  // True when the file is no longer what it was opened as: it shrank, or
  // was written to without growing (a file that grew is read as it was).
  bool Changed();
  // True when the mapping of the file lost pages to its shrinking: bytes
  // read from the view since may be zeros the file never held.
  bool LostPages() const;
  // True when the file opened is entry's file with entry's size and time
  // of last write, as a status query gave them.
  bool Is(const TFileEntry& entry) const;

 private:
  std::string path_;
  std::unique_ptr<io::FileReader> reader_;
  // Position kept by us for regular files, so that mapped and read access agree.
  int64_t position_ = 0;
  const uint8_t* map_ = nullptr;
};

}  // namespace vyn
