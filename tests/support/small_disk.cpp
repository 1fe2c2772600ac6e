/*
 * Mounts a small file system under the test's folder and makes it the current folder. The mount
 * methods record the disk and its size, which make_read_only and make_busy rely on, so a mount has
 * to come first. TearDown undoes the mounts that were recorded before the base class removes the
 * folder.
 */
#include "support/small_disk.h"

#include <sys/mount.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

void SmallDiskTest::mount_small_disk(int kilobytes) {
  disk_ = folder_ / "disk";
  kilobytes_ = kilobytes;
  std::filesystem::create_directory(disk_);
  const std::string options = "size=" + std::to_string(kilobytes) + "k";
  if (mount("tmpfs", disk_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    // Cleared so that TearDown does not unmount a folder on which nothing was mounted.
    disk_.clear();
    GTEST_SKIP() << "no tmpfs mount without root";
  }
  enter_folder(disk_);
}

void SmallDiskTest::mount_small_ext4_disk(int kilobytes) {
  const std::filesystem::path image = folder_ / "disk.img";
  const std::filesystem::path disk = folder_ / "disk";
  std::ofstream(image.string(), std::ios::binary).close();
  // Gives the image its length before it is formatted: 2048 kilobytes make a file of 2097152
  // bytes.
  std::filesystem::resize_file(image, static_cast<uintmax_t>(kilobytes) * 1024);
  std::filesystem::create_directory(disk);
  const std::string format = "mkfs.ext4 -q -F '" + image.string() + "' >/dev/null 2>&1";
  const std::string attach = "mount -o loop '" + image.string() + "' '" + disk.string() + "' >/dev/null 2>&1";
  if (std::system(format.c_str()) != 0 || std::system(attach.c_str()) != 0) {
    GTEST_SKIP() << "no ext4 disk on a loop device here";
  }
  disk_ = disk;
  kilobytes_ = kilobytes;
  enter_folder(disk_);
}

void SmallDiskTest::make_read_only() {
  const std::string options = "size=" + std::to_string(kilobytes_) + "k";
  ASSERT_EQ(mount("tmpfs", disk_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, options.c_str()), 0);
}

void SmallDiskTest::fill_disk() {
  std::ofstream filler("filler", std::ios::binary);
  // Each block is flushed as it is written, so a full disk fails the stream and ends the loop.
  const std::vector<char> block(4096, 'f');
  while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
}

void SmallDiskTest::make_busy(const std::filesystem::path& folder) {
  busy_ = disk_ / folder;
  std::filesystem::create_directories(busy_);
  ASSERT_EQ(mount("tmpfs", busy_.c_str(), "tmpfs", 0, "size=16k"), 0);
}

void SmallDiskTest::TearDown() {
  // Leaves the disk before it is detached. `busy_` lies inside `disk_`, so it goes first.
  enter_folder(folder_);
  if (!busy_.empty()) umount2(busy_.c_str(), MNT_DETACH);
  if (!disk_.empty()) umount2(disk_.c_str(), MNT_DETACH);
  TempFolderTest::TearDown();
}
