// The files voralex-batch writes by name (-o and --plot): made before the
// first row under a temporary name in their folder and renamed into place
// together when the run ends; a signal that ends the run removes them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace voralex::batch {

/// Handles the ending signals (signals.h): the temporary files are removed
/// and the progress line cleared, then the process ends by the signal.  A
/// signal that the caller ignores (nohup, a background job) stays ignored.
void on_ending_signals_clean_up();

/// A file written by name.  A regular file, or a name that does not exist
/// yet, is written under a temporary name in the folder of the file and
/// renamed over it by put_in_place(); a symbolic link is followed, to the
/// file it names whether that exists or not.  A name of a descriptor that is
/// open already (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, or a
/// link to one) is written through that descriptor, as is any other file
/// that is not a regular one (a terminal, a pipe, /dev/null): renaming over
/// it would put a plain file in its place.
class NewFile {
 public:
  /// Takes a descriptor that `path` names at once, before the program opens
  /// files of its own.
  explicit NewFile(std::string path);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  /// Makes the file ready to be written, before the first row: the
  /// temporary is made, and a file that may not be written or may not be
  /// replaced keeping its mode and group is refused.  Returns what is wrong
  /// (a message without the program's name), empty when the file is ready.
  [[nodiscard]] std::string create();
  [[nodiscard]] int fd() const noexcept { return fd_; }
  [[nodiscard]] const std::string& path() const noexcept { return path_; }

  /// Removes the temporary and closes, leaving the file as it was.
  void discard() noexcept;

 private:
  friend std::string put_in_place(NewFile* first, NewFile* second);

  std::string path_;
  std::string target_;       // the name the path leads to, through symbolic links
  std::string folder_name_;  // the folder of the file the name leads to, as shown
  std::string base_;         // its name in that folder
  std::optional<struct stat> existing_;  // the file replaced, when there is one
  int error_ = 0;            // why the name cannot be followed
  int folder_ = -1;          // the folder, for the temporary and the rename
  std::string temporary_;    // the temporary's name in the folder, empty when written directly
  mode_t mode_ = 0;          // the mode the file ends with
  int fd_ = -1;
  int slot_ = -1;            // where the temporary is held for the signals

  // The folder as a message names it: as given, or the current folder's
  // absolute name for a name given without one.
  [[nodiscard]] std::string folder_shown() const;
  [[nodiscard]] std::string open_folder();
  [[nodiscard]] std::string check_replacing() const;
  bool make_temporary();
  // Sets the mode and closes; false with errno set.
  bool finish();
  // The temporary renamed over the file; false with errno set.
  bool rename_over();
  void release() noexcept;
};

/// Finishes the files and renames those written under a temporary name over
/// their names, `first` then `second` (either may be null), with the ending
/// signals held between the two renames.  When anything fails before the
/// first rename, both files are left as they were.  Returns what is wrong
/// (a message without the program's name, saying which file was replaced
/// when only the second rename failed), empty when both are in place.  Once
/// both are in place the run is complete: the ending signals are ignored
/// from then on, one that came during the renames included.
[[nodiscard]] std::string put_in_place(NewFile* first, NewFile* second);

}  // namespace voralex::batch
