#include "platform/answer_line_rules.h"

#include <utility>

namespace portal {

bool AnswerLine::take(char byte) {
  started_ = true;
  if (byte == '\n') return true;
  if (tooLong_) return false;
  // One byte more than an answer may hold, for the "\r" of a Windows line end.
  if (text_.size() > kLongestAnswer) {
    tooLong_ = true;
    std::string().swap(text_);
    return false;
  }
  text_.push_back(byte);
  return false;
}

bool AnswerLine::takeUpToLineEnd(std::string_view bytes) {
  for (const char byte : bytes) {
    if (take(byte)) return true;
  }
  return false;
}

Answer AnswerLine::finish() && {
  if (!started_) return {AnswerEnd::endOfInput, {}};
  if (!text_.empty() && text_.back() == '\r') text_.pop_back();
  if (tooLong_ || text_.size() > kLongestAnswer) return {AnswerEnd::tooLong, {}};
  return {AnswerEnd::line, std::move(text_)};
}

}  // namespace portal
