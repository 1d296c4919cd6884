/*
 * Builds error values as handles to immutable shared records, so copying an error copies only a
 * pointer and success is the null pointer.
 */
#include "core/error.h"

namespace portal {

namespace {
const std::string& emptyText() {
  // Static, because text() returns a reference that must outlive the call even for success.
  static const std::string empty;
  return empty;
}
}  // namespace

Error Error::make(std::string text) {
  return Error(std::make_shared<const Rep>(Rep{Kind::plain, std::move(text), nullptr}));
}

Error Error::wrap(std::string text, Error cause) {
  // Wrapping a success stores a null cause, which cause() reports as success again.
  return Error(std::make_shared<const Rep>(Rep{Kind::plain, std::move(text), std::move(cause.rep_)}));
}

Error Error::protocol(std::int64_t code, std::string message) {
  // Code -5 with "bad" gives "bad (-5)"; the text is built before `message` is moved from.
  std::string text = message + " (" + std::to_string(code) + ")";
  return Error(std::make_shared<const Rep>(Rep{Kind::protocol, std::move(text), nullptr, code, std::move(message)}));
}

Error Error::canceled() {
  static const Error err(std::make_shared<const Rep>(Rep{Kind::canceled, "context canceled", nullptr}));
  return err;
}

Error Error::deadlineExceeded() {
  static const Error err(std::make_shared<const Rep>(Rep{Kind::deadline, "context deadline exceeded", nullptr}));
  return err;
}

const std::string& Error::text() const { return rep_ ? rep_->text : emptyText(); }

Error Error::cause() const { return rep_ ? Error(rep_->cause) : Error(); }

// A wrapper has the plain kind, so wrapping a cancellation gives false here.
bool Error::isCanceled() const { return rep_ && rep_->kind == Kind::canceled; }

std::optional<Error::ProtocolInfo> Error::protocolInfo() const {
  if (!rep_ || rep_->kind != Kind::protocol) return std::nullopt;
  return ProtocolInfo{rep_->code, rep_->protocolMessage};
}

}  // namespace portal
