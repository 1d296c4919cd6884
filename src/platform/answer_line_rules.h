#pragma once

#include <string>
#include <string_view>

#include "platform/console_input.h"

namespace portal {

// A question's answer as its line is read, a byte at a time, apart from the
// reading itself so that every reader of a platform keeps the same rules:
// a "\r" before the line end is dropped, and no more than kLongestAnswer
// bytes (and that "\r") are kept, the rest of a longer line being dropped
// as it comes. The reading thread.
class AnswerLine {
 public:
  // Takes the next byte of the input; true when it is the line end, which
  // the answer does not keep.
  bool take(char byte);
  // Takes `bytes` up to the line end, when they hold one: what follows it
  // is no part of this line and is not taken. True when the line ended.
  bool takeUpToLineEnd(std::string_view bytes);

  // What the line holds so far (nothing once it is longer than an answer
  // may be).
  const std::string& text() const { return text_; }

  // The answer, once the line ended or the input did: the end of input
  // before any byte of the line is the end of the input itself.
  Answer finish() &&;

 private:
  std::string text_;
  bool started_ = false;
  bool tooLong_ = false;
};

}  // namespace portal
