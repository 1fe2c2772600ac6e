// kasamon.exe as Windows reads its resources: icon 131 at the sizes the window class asks for, version
// information with the program's name and version, and the manifest that Windows starts it with: the common
// controls of version 6 are the ones it loads, and it scales itself per monitor.
#include <windows.h>

#include <cstring>
#include <cwctype>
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

// The program's manifest made into the activation context that Windows starts the program in, as its loader
// does: what comctl32.dll is within it, and the scaling it declares.
TEST(ProgramResources, ManifestLoadsCommonControls6AndScalesPerMonitor) {
  const std::string path = program_path();
  const std::wstring wide_path(path.begin(), path.end());
  ACTCTXW request;
  std::memset(&request, 0, sizeof request);
  request.cbSize = sizeof request;
  request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  request.lpSource = wide_path.c_str();
  request.lpResourceName = MAKEINTRESOURCEW(1);  // CREATEPROCESS_MANIFEST_RESOURCE_ID
  const HANDLE context = CreateActCtxW(&request);
  ASSERT_NE(context, INVALID_HANDLE_VALUE) << "no manifest Windows can start the program with: " << GetLastError();

  ULONG_PTR cookie = 0;
  ASSERT_TRUE(ActivateActCtx(context, &cookie));
  const HMODULE controls = LoadLibraryW(L"comctl32.dll");
  ASSERT_NE(controls, nullptr);
  wchar_t loaded[MAX_PATH] = L"";
  GetModuleFileNameW(controls, loaded, MAX_PATH);
  std::wstring from(loaded);
  for (wchar_t& c : from) c = static_cast<wchar_t>(towlower(c));
  EXPECT_NE(from.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6.0."), std::wstring::npos)
      << "comctl32.dll of version 6, not the system's version 5, and it is " << std::string(from.begin(), from.end());
  FreeLibrary(controls);
  DeactivateActCtx(0, cookie);

  struct Setting {
    const wchar_t* space;
    const wchar_t* name;
    const wchar_t* value;
  };
  for (const Setting& s : {Setting{L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware", L"true/pm"},
                           Setting{L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness",
                                   L"PerMonitorV2, PerMonitor"}}) {
    wchar_t value[64] = L"";
    SIZE_T written = 0;
    EXPECT_TRUE(QueryActCtxSettingsW(0, context, s.space, s.name, value, 64, &written));
    EXPECT_STREQ(value, s.value);
  }
  ReleaseActCtx(context);
}

}  // namespace
