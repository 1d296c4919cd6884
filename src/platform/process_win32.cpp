#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/executable_lookup.h"
#include "platform/handle_win32.h"
#include "platform/system_message.h"
#include "platform/utf16.h"
#include "platform/windows_command_line.h"

namespace portal {

namespace {

Error systemError(const std::string& op, DWORD code) { return Error::make(op + ": " + systemMessage(code)); }

// The list of handles the child may inherit; without it a child would get
// every inheritable handle of this process, including pipes of other children.
class InheritedHandles {
 public:
  // Which thread: the one starting the process.
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  ~InheritedHandles() {
    if (initialized_) DeleteProcThreadAttributeList(list());
  }

  Error prepare() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    if (!InitializeProcThreadAttributeList(list(), 1, 0, &size))
      return systemError("InitializeProcThreadAttributeList", GetLastError());
    initialized_ = true;
    if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return systemError("UpdateProcThreadAttribute", GetLastError());
    }
    return Error();
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  bool initialized_ = false;
};

}  // namespace

struct PipeReader::Impl {
  Handle handle;
};

PipeReader::PipeReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeReader::PipeReader(PipeReader&&) noexcept = default;
PipeReader& PipeReader::operator=(PipeReader&&) noexcept = default;
PipeReader::~PipeReader() = default;

Result<std::size_t> PipeReader::read(char* buffer, std::size_t size) {
  if (!impl_ || !impl_->handle) return Error::make("read pipe: file already closed");
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20));
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(impl_->handle.get(), buffer, wanted, &got, nullptr)) {
      const DWORD code = GetLastError();
      // All writers have closed their ends.
      if (code == ERROR_BROKEN_PIPE) return std::size_t{0};
      return systemError("read pipe", code);
    }
    // A writer's empty write arrives as an empty read; it is not the end.
    if (got > 0 || wanted == 0) return static_cast<std::size_t>(got);
  }
}

void PipeReader::close() { impl_.reset(); }

struct ChildProcess::Impl {
  // Held open for the life of this record, so the process id cannot be
  // reused while terminate() may still be called.
  Handle process;
  DWORD id = 0;
  // The process becomes signalled inside TerminateProcess, before the call
  // returns: the mutex keeps a waiter from reading endedHere until the call
  // that ended it has said so.
  std::mutex terminating;
  bool endedHere = false;
};

ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

Result<ChildProcess::Started> ChildProcess::start(const std::string& path, const std::vector<std::string>& args) {
  std::string program = path;
  if (program.find_first_of(":\\/") == std::string::npos) {
    Result<std::string> found = lookupExecutable(program);
    if (!found.ok()) return found.error();
    program = found.value();
  }

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle nullDevice(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!nullDevice) return systemError("open NUL", GetLastError());
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) return systemError("pipe", GetLastError());
  Handle outputRead(readEnd);
  Handle outputWrite(writeEnd);
  if (!SetHandleInformation(outputWrite.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return systemError("pipe", GetLastError());
  }

  InheritedHandles inherited({nullDevice.get(), outputWrite.get()});
  if (Error err = inherited.prepare()) return err;
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nullDevice.get();
  startup.StartupInfo.hStdOutput = outputWrite.get();
  startup.StartupInfo.hStdError = outputWrite.get();
  startup.lpAttributeList = inherited.list();

  std::wstring commandLine = toWide(windowsCommandLine(program, args));
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(toWide(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                      nullptr, nullptr, &startup.StartupInfo, &info)) {
    return systemError("fork/exec " + program, GetLastError());
  }
  CloseHandle(info.hThread);
  // Only the child may hold the write end, or the reader would never see
  // the end of the output.
  outputWrite.reset();

  Started started;
  started.process.impl_ = std::make_shared<Impl>();
  started.process.impl_->process = Handle(info.hProcess);
  started.process.impl_->id = info.dwProcessId;
  auto reader = std::make_unique<PipeReader::Impl>();
  reader->handle = std::move(outputRead);
  started.output = PipeReader(std::move(reader));
  return started;
}

void ChildProcess::terminate() {
  // Harmless once the process has ended: the call then just fails.
  if (!impl_) return;
  std::lock_guard lock(impl_->terminating);
  if (TerminateProcess(impl_->process.get(), 1)) impl_->endedHere = true;
}

ProcessExit ChildProcess::waitForExit() {
  if (!impl_) return ProcessExit{-1, 0};
  WaitForSingleObject(impl_->process.get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(impl_->process.get(), &code)) return ProcessExit{-1, 0};
  std::lock_guard lock(impl_->terminating);
  // An exit code is a DWORD; a crash's NTSTATUS comes out negative.
  return ProcessExit{static_cast<int>(code), 0, impl_->endedHere};
}

long ChildProcess::id() const { return impl_ ? static_cast<long>(impl_->id) : -1; }

}  // namespace portal
