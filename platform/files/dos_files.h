// SPDX-License-Identifier: MIT
// The DOS file services on the host: drive C: is the host root, names are
// looked up without regard to case, files are numbered from 1, and every
// failure raises the DOS run-time error number. They keep their own index
// of host spellings current on every create, rename and delete.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/directory_lock.h"
#include "platform/files/dos_paths.h"
#include "platform/files/host_files.h"
#include "platform/files/name_resolver.h"

namespace tolvane {

/// One entry of a directory as a listing shows it.
struct DirectoryEntry {
  ListingKey key;  ///< the 8.3 name's, or for a long-named file its alias's
  bool directory = false;
  uint64_t size = 0;
  time_t modified = 0;
};

/// Why a host name of a directory has no entry in its listing.
enum class Unlisted {
  kHidden,     ///< a hidden name: it begins with a dot
  kCaseTwin,   ///< another spelling of a DOS name, which is listed once
  kNoAlias,    ///< a long name whose every alias is taken
  kLink,       ///< a symbolic link
  kDirectory,  ///< a directory of a long name: an alias stands for files only
  kNotAFile,   ///< neither a regular file nor a directory
  kVanished,   ///< gone while the directory was listed
};

/// A host name that a listing leaves out, and why.
struct UnlistedName {
  std::string host;
  Unlisted why;
};

class DosFiles {
 public:
  /// `hostWorkingDir` is the host path of the current directory (an absolute
  /// path); the program's own working directory in production.
  DosFiles(HostFiles& host, std::string hostWorkingDir);
  ~DosFiles();
  DosFiles(const DosFiles&) = delete;
  DosFiles& operator=(const DosFiles&) = delete;

  /// The host path of the current directory.
  const std::string& WorkingHostDir() const { return hostWorkingDir_; }

  /// The lowest file number from 1 that no open file uses.
  int NextFreeFile() const;

  // --- Opening files (dos_open.cpp) ---

  /// Opens an existing file for reading with exclusive sharing.
  /// 53 absent, 76 directory absent, 70 held by another program, 75 refused
  /// (a file its owner may not read among them, whoever runs the program).
  void OpenForReading(int number, const std::string& name);
  /// Creates an empty file for writing with exclusive sharing. An existing
  /// file is removed first and the new one created exclusively, so nothing
  /// but a file this object made is ever written. 76 directory absent, 70
  /// held, 75 read-only, no regular file or refused (its removal too), 67
  /// no handle.
  void OpenForWriting(int number, const std::string& name);
  /// Opens a file for writing at its end with exclusive sharing, creating
  /// an absent one afresh; its bytes are kept. An existing file is written
  /// in place only when it is the runner's own and has no other name: 75
  /// otherwise. Raises what OpenForWriting raises.
  void OpenForAppending(int number, const std::string& name);
  /// Raises what opening `name` for reading would, without a lock and
  /// without keeping it open: 53 absent, 76 directory absent, 75 refused.
  void CheckReadable(const std::string& name);
  /// Opens for reading and writing with no sharing clause, creating an
  /// absent file; falls back to write-only, then read-only access. A file
  /// neither readable nor writable by its owner is refused: 75.
  void OpenForUpdate(int number, const std::string& name);

  // --- The working directory's lock (directory_lock.h) ---

  /// Takes the lock of the working directory for this run, from every
  /// machine that shares the directory (see DirectoryLock), waited on up to
  /// `limit` while another run holds it (70 then; 73 where this file system
  /// gives no lock at all). Held until this object ends.
  void LockWorkingDirectory(std::chrono::milliseconds limit);

  // --- Reading and writing open files (dos_read_write.cpp); copying and
  // comparing their bytes (dos_copy.cpp) ---

  /// Writes the pending output of an open file and puts its bytes on the
  /// disk. 61 disk full, 57 I/O error.
  void FlushToDisk(int number);

  /// Empties an open file. 57 I/O error, 75 refused.
  void Empty(int number);

  /// Length in bytes of an open file.
  int32_t Length(int number);
  /// True at the end of the bytes or at a Ctrl-Z; consumes nothing.
  bool AtEnd(int number);
  /// Reads a line: up to a CR (a LF right after it is taken too); a LF not
  /// after a CR stays in the text, and so does a CR right after such a LF;
  /// NUL bytes are dropped; Ctrl-Z ends the data. 62 when nothing is left.
  std::string ReadLine(int number);
  /// Reads one item as an INPUT statement would (quotes, commas, CR, LF).
  /// 62 when the data ends before anything but blanks.
  std::string ReadItem(int number);
  /// Writes the bytes of `text`, then CR LF. 61 when the disk takes fewer
  /// bytes than written, 75 (70 when held) for another write failure.
  void WriteLine(int number, std::string_view text);
  /// Writes the bytes of `text` as they are. Fails as WriteLine does.
  void Write(int number, std::string_view text);
  /// Writes every byte of `bytes` to the host descriptor `fd` that the
  /// program was given, not opened (its standard output), through the host
  /// calls of these services. Raises what a failed write gives, with the
  /// cause "writing the standard output: reason".
  void WriteToOutput(int fd, std::string_view bytes);
  /// Copies the rest of the bytes of `from` to `to` as they are, Ctrl-Z
  /// included, and gives `to` the access and modification times that `from`
  /// had before it was read. 61 disk full, 57 I/O error, 75 refused.
  void CopyData(int from, int to);
  /// Reads the rest of the bytes of `from` and lets them go. 57 I/O error.
  void ReadThrough(int from);
  /// Writes pending output and closes; a number not open is ignored. When
  /// `written` is given, it receives the file's status once its last byte
  /// is written (st_ino 0 when the host cannot give it).
  void Close(int number, struct stat* written = nullptr);
  /// Closes a file that must be whole or not at all: when its pending
  /// output or the close fails, the file is deleted and the failure raised.
  /// `written` as for Close.
  void CloseOrDiscard(int number, struct stat* written = nullptr);
  /// The status of an open file, or nothing when the host cannot give it.
  std::optional<struct stat> StatusOfOpen(int number);
  /// Closes a file without writing its pending output, and without raising:
  /// what a failing command does with the files it has open.
  void CloseUnwritten(int number);
  /// Closes a file unwritten and deletes it: a copy or an output cut short.
  void Discard(int number);
  /// Closes every open file, writing pending output first.
  void CloseAll();

  // --- Delete, rename and the replace protocol (dos_replace.cpp) ---

  /// Deletes a file (a read-only one too is refused: 75); 53 when none.
  void Delete(const std::string& name);
  /// The status of the file the last Delete removed, as it was found just
  /// before; nothing when that file was one an open for update of this
  /// object had made, or when the last Delete failed.
  std::optional<struct stat> LastRemoved() const;
  /// Renames or moves a file within drive C:. 53 old absent, 76 directory
  /// absent, 58 new name taken or refused, 74 other drive, 5 otherwise.
  void Rename(const std::string& from, const std::string& to);

  /// Puts a copy of the open file `from` (the rest of its bytes, its access
  /// and modification times) in the place of `to` in one step. The copy is
  /// built through its own descriptor in the directory of `to`, as a file
  /// with no name or under a scratch name drawn at random and created
  /// exclusively, filled from the descriptor of `from`, given its owner,
  /// group and mode, put on the disk, and only that name is renamed over
  /// `to`; nothing is ever renamed from the directory of `from`. The copy
  /// takes the owner, group and permission bits of the file it replaces, or
  /// of `emptied` (the status of a file of the name that was removed empty
  /// just before) when none stands there; a new one takes the permission
  /// bits of the file `screen`, and the runner's owner. Set-id and sticky
  /// bits are never given. Scratch copies of `to` that no run holds are
  /// removed first. Once `to` is replaced, `from` is closed and its name
  /// removed; `from` is closed whatever the outcome. The target is replaced,
  /// never removed first, so a cut leaves either the old file or the new
  /// one; then its directory is flushed. 76 directory absent, 75 when the
  /// file it would replace is read-only or no file, 74 other drive, 58
  /// refused, 5 otherwise.
  void InstallCopy(int from, const std::string& to, const std::string& screen,
                   const std::optional<struct stat>& emptied);
  /// Closes the open file `number`, written where this object made it, and
  /// puts it in the place of `to` in its own directory in one step, as
  /// InstallCopy does (a rename across file systems is 74). A replaced file's
  /// owner, group and permission bits are given through the descriptor held,
  /// before the close. What fails leaves the file closed under its own name.
  void CloseReplacing(int number, const std::string& to);
  /// CloseReplacing without flushing the directory: for a file the program
  /// makes afresh on every run before it reads it, where a cut that loses
  /// the rename loses nothing.
  void CloseReplacingUnflushed(int number, const std::string& to);
  /// Raises what InstallCopy raises for the file it would replace: 75 when a
  /// file of the name is read-only or is no file.
  void CheckReplaceable(const std::string& name);

  /// True when the rest of the bytes of the open files `a` and `b` are the
  /// same, byte for byte (NUL, CR and Ctrl-Z bytes included); both are read
  /// to their ends. 57 I/O error.
  bool SameBytes(int a, int b);

  // --- Names (dos_files.cpp) ---

  /// True when a file (not a directory or anything else) of the name exists.
  bool Exists(const std::string& name);

  /// The host path for a DOS name: the existing entry's host spelling, or the
  /// path a new file of that name is created under. 64 for a name no file can
  /// have, 68 for a drive other than C:, 76 for a missing directory.
  std::string HostPath(const std::string& name);

  /// The host path of the directory `name`; 53 when it names no directory,
  /// else what HostPath raises.
  std::string DirectoryHostPath(const std::string& name);
  /// The status of what `name` names, or nothing when nothing has that
  /// name. Raises what HostPath raises, and 57 or 75 when the status cannot
  /// be had.
  std::optional<struct stat> Status(const std::string& name);

  // --- The listing (dos_directory.cpp) ---

  /// The entries of the host directory `hostDir` as a listing shows them,
  /// in key order: "." and ".." first (but in the root), then each regular
  /// file and directory whose host name is a valid 8.3 name, one for each
  /// DOS name (the spelling the case rule chooses), and each other regular
  /// file under its alias; hidden names never. The names are those the
  /// lookups have read, so a run reads a directory once. An entry that
  /// vanishes while it is read is left out; any other failure raises: a
  /// listing without an entry would pass for a whole one. When `unlisted`
  /// is given, every other host name of the directory goes there with why
  /// it is left out, in no set order.
  std::vector<DirectoryEntry> ListDirectory(
      const std::string& hostDir,
      std::vector<UnlistedName>* unlisted = nullptr);
  /// The DOS name under which a listing of its directory shows the file that
  /// `name` finds: its 8.3 name, or the alias of its long host name; "" when
  /// no regular file answers to the name or the listing shows none for it.
  /// Raises what HostPath raises.
  std::string ListedName(const std::string& name);
  /// Every host name in the directory of `name` that spells its DOS name,
  /// in byte order, as the directory listed them when this process read it
  /// (looking the name up reads it) and as the program changed it since:
  /// more than one when the directory holds case twins of it (a file
  /// system that folds case lists two stored spellings alike, and each
  /// counts). A directory that may be searched but not read gives the one
  /// spelling found. Raises what HostPath raises.
  std::vector<std::string> Spellings(const std::string& name);
  /// Raises what making a file of the name `name` in its directory would
  /// raise for that directory, and makes nothing: 75 when the program may
  /// not write it (a refusal, a read-only file system), besides what
  /// HostPath raises.
  void CheckCanCreate(const std::string& name);
  /// The same for putting a file in the place of `name` in its directory
  /// (InstallCopy): 58 when the directory refuses the change, 75 on a
  /// read-only file system.
  void CheckCanReplace(const std::string& name);
  /// The bytes free on the file system of `hostDir`, 0 when unknown.
  uint64_t BytesFree(const std::string& hostDir);

  /// Another program has run and may have changed any directory: names are
  /// read afresh when next needed.
  void ForgetNames();

 public:
  struct OpenFile;

 private:
  /// A DOS name found on the host: its full DOS path, its host path, and
  /// what the host holds there.
  struct Entry;
  Entry Resolve(const std::string& name);
  void CheckFree(int number) const;
  /// Closes file `number`, just opened without a lock on `hostPath`, and
  /// raises 70 when another program holds the file locked.
  void RefuseIfHeld(int number, const std::string& hostPath, int access);
  OpenFile& Find(int number);
  /// Takes an opened descriptor on as file `number`, checking that it is a
  /// regular file and, when `exclusive`, locking it; closes it on failure.
  /// What a file is opened for: reading, writing, and whether it is locked
  /// (exclusive sharing).
  struct Access {
    bool read = false;
    bool write = false;
    bool lock = false;
  };
  void Adopt(int number, int fd, const std::string& hostPath, Access access);
  /// 75 when `entry` names something that cannot be written: no regular
  /// file, or a read-only one.
  void CheckWritable(const Entry& entry);
  /// Removes the regular file `hostPath` so that it can be made afresh: 70
  /// when another program holds it, what Delete raises when it cannot go.
  void RemoveBeforeWriting(const std::string& hostPath);
  /// Creates the file of `entry` afresh (exclusively, no link followed, with
  /// the host's `flags` besides) as file `number`, locked, after removing
  /// what stood under its name.
  void OpenFresh(int number, const Entry& entry, int flags);
  /// Removes a host file this object made or wrote, when it can.
  void RemoveHostFile(const std::string& hostPath);
  /// A rename between two host file systems: copies, then deletes the old.
  void MoveAcross(const Entry& from, const Entry& to);
  /// Copies the bytes, mode and times of `from` to a new host file `toHost`
  /// and flushes them; a partial copy is removed.
  void CopyAcross(const Entry& from, const std::string& toHost);
  /// What a file made to take a target's place is given besides its bytes
  /// and times: the permission bits, and the owner and group of the file it
  /// stands in for when `giveOwner`.
  struct Keeping {
    bool giveOwner = false;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0600;
  };
  /// The keeping of a file that stands in for one of status `like`: its
  /// owner, group and permission bits, set-id and sticky bits left out.
  static Keeping KeepingOf(const struct stat& like);
  /// The source of a copy beside a target: its open descriptor, the bytes
  /// already read from it and not yet used, its host path for an error line
  /// and its status, taken before it was read.
  struct CopySource {
    int fd;
    std::string_view buffered;
    const std::string& host;
    const struct stat& status;
  };
  /// A whole copy beside a target under its scratch name, and the open
  /// descriptor whose shared lock marks it in use until it is renamed.
  struct Scratch {
    std::string host;
    int fd;
  };
  /// Copies `from` beside the host file of `target` into an unnamed file,
  /// with `keeping` and the source's times, put on the disk, and names it
  /// with a fresh scratch name only then. Where the file system makes no
  /// unnamed files, the copy is made under its scratch name. A copy that
  /// fails leaves nothing.
  Scratch CopyBeside(const CopySource& from, const Entry& target,
                     const Keeping& keeping);
  /// CopyBeside under a scratch name created exclusively from the start.
  Scratch CopyBesideNamed(const CopySource& from, const Entry& target,
                          const Keeping& keeping);
  /// The bytes, owner and mode, times and flush of CopyBeside, into the
  /// open file `fd`.
  void FillCopy(const CopySource& from, int fd, const Entry& target,
                const Keeping& keeping);
  /// Renames the whole copy `scratch` over `target`, lets its descriptor go
  /// and flushes the target's directory; a copy that cannot take the
  /// target's place is removed.
  void PutInPlace(const Scratch& scratch, const Entry& target);
  /// Removes the scratch copies of `targetHost` that killed runs left:
  /// every one whose lock no run holds; on a file system whose locks may not
  /// reach other machines, or that cannot lock, only those that nothing has
  /// changed for a minute.
  void RemoveLeftScratch(const std::string& targetHost);
  /// Gives the open file `fd`, named `hostPath` in an error line, what
  /// `keeping` says, as far as the runner may give the owner and group.
  void GiveKeeping(int fd, const std::string& hostPath, const Keeping& keeping);
  void CheckReplaceable(const Entry& entry);
  /// 74 when `to` names a drive other than C:.
  void CheckSameDrive(const std::string& to);
  /// CloseReplacing, the directories put on the disk when `flush`.
  /// Whether the directories of a replace are put on the disk.
  enum class DirectoryFlush { kFlush, kLeave };
  void CloseReplacingFile(int number, const std::string& to,
                          DirectoryFlush flush);
  /// After `old` has taken the name `fresh`: the name index follows, and
  /// the directories of both names are put on the disk, the new one only
  /// when `flushFresh` (it may be on the disk already).
  /// Which directories of a rename are put on the disk: the new name's and
  /// the old name's.
  struct RenameFlush {
    bool fresh;
    bool old;
  };
  void Renamed(const Entry& old, const Entry& fresh, RenameFlush flush);
  /// Puts the renames in a host directory on the disk.
  void SyncDirectory(const std::string& hostDir);

  HostFiles& host_;
  NameResolver resolver_;
  std::string hostWorkingDir_;
  std::map<int, std::unique_ptr<OpenFile>> open_;
  DirectoryLock directoryLock_;
  /// The host paths of the files an open for update made, while they stand.
  std::set<std::string> made_;
  /// What LastRemoved answers.
  std::optional<struct stat> lastRemoved_;
};

}  // namespace tolvane
