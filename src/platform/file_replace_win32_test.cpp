#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/file_replace.h"
#include "platform/handle_win32.h"
#include "platform/path.h"
#include "platform/utf16.h"
#include "testsupport/replace_file_fixture.h"
#include "testsupport/user_sid_win32.h"

namespace portal {
namespace {

// A file's DACL as the system reads it back.
struct Dacl {
  bool isProtected = false;
  struct Entry {
    BYTE type;
    ACCESS_MASK mask;
    std::wstring sid;
  };
  std::vector<Entry> entries;
  std::wstring text;  // the DACL's text form
};

Dacl daclOf(const std::string& path) {
  Dacl result;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR rawDescriptor = nullptr;
  const DWORD code = GetNamedSecurityInfoW(toWide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, &dacl, nullptr, &rawDescriptor);
  EXPECT_EQ(code, static_cast<DWORD>(ERROR_SUCCESS)) << path;
  if (code != ERROR_SUCCESS) return result;
  const std::unique_ptr<void, HLOCAL (*)(HLOCAL)> descriptor(rawDescriptor, LocalFree);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  EXPECT_TRUE(GetSecurityDescriptorControl(descriptor.get(), &control, &revision));
  result.isProtected = (control & SE_DACL_PROTECTED) != 0;
  LPWSTR text = nullptr;
  EXPECT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.get(), SDDL_REVISION_1,
                                                                   DACL_SECURITY_INFORMATION, &text, nullptr));
  result.text = text ? text : L"";
  LocalFree(text);
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    EXPECT_TRUE(GetAce(dacl, i, &ace));
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    Dacl::Entry entry{header->AceType, 0, L""};
    // Allow and deny entries share their layout: header, mask, then the SID.
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
      entry.mask = allowed->Mask;
      LPWSTR sid = nullptr;
      EXPECT_TRUE(ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &sid));
      entry.sid = sid ? sid : L"";
      LocalFree(sid);
    }
    result.entries.push_back(entry);
  }
  return result;
}

// Whether the system keeps a file's DACL as it is given, its protection
// included. Wine keeps none: it writes the entries into the Unix mode and
// reads them back from there, unprotected.
bool keepsProtectedDacls(const std::string& folder) {
  const std::string probe = joinPath(folder, "probe.txt");
  EXPECT_FALSE(replaceFile(probe, "", false));
  PSECURITY_DESCRIPTOR rawDescriptor = nullptr;
  const std::wstring text = L"D:P(A;;FA;;;" + userSid() + L")";
  EXPECT_TRUE(
      ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &rawDescriptor, nullptr));
  const std::unique_ptr<void, HLOCAL (*)(HLOCAL)> descriptor(rawDescriptor, LocalFree);
  EXPECT_TRUE(SetFileSecurityW(toWide(probe).c_str(), DACL_SECURITY_INFORMATION, descriptor.get()));
  const bool kept = daclOf(probe).isProtected;
  EXPECT_TRUE(DeleteFileW(toWide(probe).c_str()));
  return kept;
}

// A folder whose inheritable entries let everyone in, as a folder shared
// with others may: an owner-only file must take none of them.
class WindowsReplaceFileAccessTest : public ReplaceFileTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ReplaceFileTest::SetUp());
    PSECURITY_DESCRIPTOR rawDescriptor = nullptr;
    const std::wstring text = L"D:(A;OICI;FA;;;WD)(A;OICI;FA;;;" + userSid() + L")";
    ASSERT_TRUE(
        ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &rawDescriptor, nullptr));
    const std::unique_ptr<void, HLOCAL (*)(HLOCAL)> descriptor(rawDescriptor, LocalFree);
    ASSERT_TRUE(SetFileSecurityW(toWide(folder_).c_str(), DACL_SECURITY_INFORMATION, descriptor.get()));
  }

  // The DACL that a file made in the folder without a descriptor of its own gets.
  Dacl plainFileDacl() {
    const std::string plain = joinPath(folder_, "plain.txt");
    {
      const Handle file(
          CreateFileW(toWide(plain).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      EXPECT_TRUE(file);
    }
    Dacl dacl = daclOf(plain);
    EXPECT_TRUE(DeleteFileW(toWide(plain).c_str()));
    return dacl;
  }
};

TEST_F(WindowsReplaceFileAccessTest, OwnerOnlyLetsInTheUserAndTheSystemAloneWhateverTheFolderOrTheOldFile) {
  const std::wstring user = userSid();
  const bool protectionKept = keepsProtectedDacls(folder_);
  if (!protectionKept) std::cout << "The system keeps no DACL's protection (Wine): only its entries are checked.\n";
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over a file made as any other" : "a new file");
    DeleteFileW(toWide(path_).c_str());
    if (existing) {
      ASSERT_FALSE(replaceFile(path_, "old", false));
    }

    EXPECT_FALSE(replaceFile(path_, "new", true));
    EXPECT_EQ(readWholeFile(path_).value(), "new");
    const Dacl dacl = daclOf(path_);
    if (protectionKept) {
      EXPECT_TRUE(dacl.isProtected) << fromWide(dacl.text);
    }
    ASSERT_EQ(dacl.entries.size(), 2u) << fromWide(dacl.text);
    std::vector<std::wstring> sids;
    for (const Dacl::Entry& entry : dacl.entries) {
      EXPECT_EQ(entry.type, ACCESS_ALLOWED_ACE_TYPE) << fromWide(dacl.text);
      EXPECT_EQ(entry.mask & FILE_ALL_ACCESS, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS)) << fromWide(dacl.text);
      sids.push_back(entry.sid);
    }
    std::sort(sids.begin(), sids.end());
    std::vector<std::wstring> expected = {user, L"S-1-5-18"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sids, expected) << fromWide(dacl.text);
  }
}

TEST_F(WindowsReplaceFileAccessTest, OtherwiseTheFileTakesTheFolderEntriesEvenOverAnOwnerOnlyOne) {
  const Dacl plain = plainFileDacl();
  // The folder's entries reach a plain file, everyone's among them.
  EXPECT_NE(plain.text.find(L";;;WD)"), std::wstring::npos) << fromWide(plain.text);
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an owner-only file" : "a new file");
    DeleteFileW(toWide(path_).c_str());
    if (existing) {
      ASSERT_FALSE(replaceFile(path_, "old", true));
    }

    EXPECT_FALSE(replaceFile(path_, "new", false));
    EXPECT_EQ(readWholeFile(path_).value(), "new");
    const Dacl dacl = daclOf(path_);
    EXPECT_FALSE(dacl.isProtected);
    EXPECT_EQ(fromWide(dacl.text), fromWide(plain.text));
  }
}

// What another program put in the place of the file, or holds open there.
class WindowsReplaceFile : public ReplaceFileTest {};

TEST_F(WindowsReplaceFile, ALinkInThePlaceIsReplacedAndItsTargetLeftAlone) {
  const std::string target = joinPath(folder_, "elsewhere.json");
  ASSERT_FALSE(replaceFile(target, "theirs", false));
  if (!CreateSymbolicLinkW(toWide(path_).c_str(), toWide(target).c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "this user may not make links (Windows without developer mode)";
  }

  EXPECT_FALSE(replaceFile(path_, "ours", true));
  const DWORD attributes = GetFileAttributesW(toWide(path_).c_str());
  EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_EQ(readWholeFile(path_).value(), "ours");
  EXPECT_EQ(readWholeFile(target).value(), "theirs");
}

TEST_F(WindowsReplaceFile, AFileHeldOpenByAnotherStaysAsItWasWithNothingBeside) {
  ASSERT_FALSE(replaceFile(path_, "old", true));
  {
    // Open the way a reader that does not share deletion holds it.
    const Handle reader(CreateFileW(toWide(path_).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(reader);
    const Error error = replaceFile(path_, "new", true);
    EXPECT_EQ(error.text().rfind("replace " + path_ + ": ", 0), 0u) << error.text();
  }
  EXPECT_EQ(readWholeFile(path_).value(), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace portal
