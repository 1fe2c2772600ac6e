// kasamon.exe as Windows reads its resources: icon 131 at the sizes the window class asks for, and version
// information with the program's name and version.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// kasamon.exe beside this test program, in the build folder.
std::string program_path() {
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  // The length returned leaves out the terminating null, so the string is built from the count.
  std::string path(self, length);
  // The +1 keeps the separator, so the program's name can be appended directly.
  return path.substr(0, path.find_last_of("\\/") + 1) + "kasamon.exe";
}

TEST(ProgramResources, IconAtBothWindowSizes) {
  // Loaded as a data file, the program is mapped for resource lookups only and none of its code
  // runs.
  const HMODULE program = LoadLibraryExA(program_path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(program, nullptr) << program_path();
  for (int size : {GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CXSMICON), 48}) {
    SCOPED_TRACE(size);
    const HANDLE icon = LoadImageA(program, MAKEINTRESOURCEA(131), IMAGE_ICON, size, size, 0);
    ASSERT_NE(icon, nullptr);
    ICONINFO info;
    // GetIconInfo creates two new bitmaps that belong to the caller, so each pass deletes them as
    // well as the icon.
    ASSERT_TRUE(GetIconInfo(static_cast<HICON>(icon), &info));
    BITMAP colour;
    ASSERT_NE(GetObjectA(info.hbmColor, sizeof colour, &colour), 0);
    EXPECT_EQ(colour.bmWidth, size);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(static_cast<HICON>(icon));
  }
  FreeLibrary(program);
}

TEST(ProgramResources, VersionInformationNamesTheProgram) {
  const std::string path = program_path();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
  // VerQueryValueA returns pointers into `block`, so `block` must outlive `fixed` and `value`.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  // The high word is the major version and the low word the minor: 0x0001 and 0x0000 make 1.0.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  for (const char* name : {"ProductName", "OriginalFilename", "FileVersion"}) {
    SCOPED_TRACE(name);
    char* value = nullptr;
    // The middle part is the string table's language and code page, four hex digits each; 04E2 is
    // 1250.
    const std::string key = std::string("\\StringFileInfo\\041504E2\\") + name;
    ASSERT_TRUE(VerQueryValueA(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length));
    // Only "FileVersion" starts with F, so it is searched for 1.0.0 and the other two for the
    // program's name.
    EXPECT_NE(std::string(value).find(name[0] == 'F' ? "1.0.0" : "kasamon"), std::string::npos) << value;
  }
}

}  // namespace
