// An SQLite database as a connection that opened it would read it, made
// without writing anything: not the database, not its write-ahead log, and
// not the shared-memory index or empty log that SQLite itself creates
// beside a database in WAL mode even when it opens it read-only.
#pragma once

#include <cstddef>
#include <string>

#include "platform/result.h"

namespace zarvel {

/// The bytes of one database, in a private copy-on-write mapping: the
/// file's own pages are shared with the page cache, and only the pages that
/// the write-ahead log replaces (and any change made to the image) take
/// memory of their own. Moves, never copies.
class DatabaseImage {
 public:
  /// The database whose file is open at `db_fd` (named `db_path`), with the
  /// pages of every transaction that its write-ahead log `db_path`-wal
  /// commits laid over it, as SQLite's own recovery of the log finds them:
  /// a header whose checksum holds, then frames whose salts are the
  /// header's and whose running checksum holds, up to the first that fails;
  /// of these, those up to the last commit frame, the later frame of a page
  /// winning; the size the last commit gives. A log that is missing, holds
  /// no more than its header, or whose header does not check out adds
  /// nothing, as for SQLite.
  /// Errors: the file is no regular file or cannot be mapped; the log
  /// cannot be read (or is a symbolic link, which SQLite does not open
  /// either); its header names a format version SQLite refuses; its last
  /// commit makes the database larger than the file and the log together.
  [[nodiscard]] static Result<DatabaseImage> Read(int db_fd, const std::string& db_path);

  ~DatabaseImage();
  DatabaseImage(DatabaseImage&& other) noexcept;
  DatabaseImage& operator=(DatabaseImage&& other) noexcept;
  DatabaseImage(const DatabaseImage&) = delete;
  DatabaseImage& operator=(const DatabaseImage&) = delete;

  /// The image's bytes, writable; never null, even for an empty database.
  [[nodiscard]] unsigned char* data() const { return static_cast<unsigned char*>(map_); }
  /// The database's size in bytes.
  [[nodiscard]] size_t size() const { return size_; }

 private:
  DatabaseImage(void* map, size_t map_size, size_t size)
      : map_(map), map_size_(map_size), size_(size) {}
  void Unmap();

  void* map_ = nullptr;
  size_t map_size_ = 0;
  size_t size_ = 0;
};

}  // namespace zarvel
