// A small disk of its own (a tmpfs, or an ext4 file system on a loop device) as the current folder of one
// test: for a disk that fills up and for a folder that turns read-only. Mounting needs root, as on these
// machines and in CI; elsewhere the test is skipped.
#pragma once

#include "support/temp_folder.h"

class SmallDiskTest : public TempFolderTest {
 protected:
  // Mounts a disk of `kilobytes` on the folder "disk" in the test's folder and makes it the current folder.
  // Skips the test when the system refuses the mount.
  void mount_small_disk(int kilobytes);
  // The same with an ext4 file system: a disk that takes blocks written past the system's cache, and
  // refuses a whole such block that does not fit. Skips the test without mkfs.ext4 or loop devices.
  void mount_small_ext4_disk(int kilobytes);
  // Makes the disk (a tmpfs) read-only: nothing on it can be created, written, renamed or removed.
  void make_read_only();
  // Fills the disk's free space with one file.
  static void fill_disk();
  // Makes `folder` (relative to the disk) a folder in use, as a mount point is: it can be neither renamed
  // nor removed.
  void make_busy(const std::filesystem::path& folder);
  void TearDown() override;

 private:
  std::filesystem::path disk_;
  std::filesystem::path busy_;
  int kilobytes_ = 0;
};
