#include "credentials/json_syntax.h"

#include <string>
#include <vector>

#include "core/format.h"

namespace portal {

namespace {

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A byte-at-a-time scanner. Each state names what the next byte may be; a
// byte that ends a number is handed on to the state after the number, so
// "1]" and "1 ]" read alike. Single thread.
class SyntaxScanner {
 public:
  // False once the input is known to be invalid; error() then says why.
  bool feed(unsigned char c) {
    switch (state_) {
      case State::beginValueOrEmpty:
        if (isJsonSpace(c)) return true;
        if (c == ']') return endValue(c);
        return beginValue(c);
      case State::beginValue: return beginValue(c);
      case State::beginKeyOrEmpty:
        if (isJsonSpace(c)) return true;
        if (c == '}') {
          stack_.back() = Container::objectValue;
          return endValue(c);
        }
        return beginKey(c);
      case State::beginKey: return beginKey(c);
      case State::endValue: return endValue(c);
      case State::endTop: return isJsonSpace(c) || fail(c, "after top-level value");
      case State::inString:
        if (c == '"') return enter(State::endValue);
        if (c == '\\') return enter(State::inStringEscape);
        return c >= 0x20 || fail(c, "in string literal");
      case State::inStringEscape:
        switch (c) {
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't':
          case '\\':
          case '/':
          case '"': return enter(State::inString);
          case 'u': hexDigitsLeft_ = 4; return enter(State::inUnicodeEscape);
          default: return fail(c, "in string escape code");
        }
      case State::inUnicodeEscape:
        if (!isHexDigit(c)) return fail(c, "in \\u hexadecimal character escape");
        return --hexDigitsLeft_ > 0 || enter(State::inString);
      case State::afterMinus:
        if (c == '0') return enter(State::afterZero);
        if (isDigit(c)) return enter(State::inInteger);
        return fail(c, "in numeric literal");
      case State::inInteger:
        if (isDigit(c)) return true;
        return afterIntegerPart(c);
      case State::afterZero: return afterIntegerPart(c);
      case State::afterPoint:
        if (isDigit(c)) return enter(State::inFraction);
        return fail(c, "after decimal point in numeric literal");
      case State::inFraction:
        if (isDigit(c)) return true;
        if (c == 'e' || c == 'E') return enter(State::afterE);
        return endValue(c);
      case State::afterE:
        if (c == '+' || c == '-') return enter(State::afterExponentSign);
        [[fallthrough]];
      case State::afterExponentSign:
        if (isDigit(c)) return enter(State::inExponent);
        return fail(c, "in exponent of numeric literal");
      case State::inExponent:
        if (isDigit(c)) return true;
        return endValue(c);
      case State::inLiteral:
        if (c != static_cast<unsigned char>(literal_[literalMatched_])) {
          return fail(c, "in literal " + std::string(literal_) + " (expecting " +
                             quoteRune(static_cast<unsigned char>(literal_[literalMatched_])) + ")");
        }
        return ++literalMatched_ < literal_.size() || enter(State::endValue);
      case State::failed: return false;
    }
    return false;
  }

  // The verdict once every byte has been fed. Input that stops before its
  // value is complete is reported as truncated, whatever state it was in.
  Error finish() {
    if (state_ == State::failed) return error_;
    const bool valueEnded = state_ == State::endValue || state_ == State::endTop || state_ == State::afterZero ||
                            state_ == State::inInteger || state_ == State::inFraction || state_ == State::inExponent;
    if (valueEnded && stack_.empty()) return Error();
    return Error::make("unexpected end of JSON input");
  }

 private:
  enum class State {
    beginValueOrEmpty,  // just after '['
    beginValue,
    beginKeyOrEmpty,  // just after '{'
    beginKey,
    endValue,  // a value has ended; what its container allows next
    endTop,    // the top-level value has ended; only white space may follow
    inString,
    inStringEscape,
    inUnicodeEscape,
    afterMinus,
    afterZero,
    inInteger,
    afterPoint,
    inFraction,
    afterE,
    afterExponentSign,
    inExponent,
    inLiteral,
    failed,
  };
  // What the innermost open container expects next.
  enum class Container { objectKey, objectValue, arrayValue };

  bool enter(State next) {
    state_ = next;
    return true;
  }

  bool fail(unsigned char c, const std::string& place) {
    state_ = State::failed;
    error_ = Error::make("invalid character " + quoteRune(c) + " " + place);
    return false;
  }

  bool open(unsigned char c, Container container, State next) {
    stack_.push_back(container);
    if (stack_.size() > kMaxJsonNesting) return fail(c, "exceeded max depth");
    return enter(next);
  }

  bool expectLiteral(std::string_view literal) {
    literal_ = literal;
    literalMatched_ = 1;  // the first letter chose the literal
    return enter(State::inLiteral);
  }

  bool beginValue(unsigned char c) {
    if (isJsonSpace(c)) return enter(State::beginValue);
    switch (c) {
      case '{': return open(c, Container::objectKey, State::beginKeyOrEmpty);
      case '[': return open(c, Container::arrayValue, State::beginValueOrEmpty);
      case '"': return enter(State::inString);
      case '-': return enter(State::afterMinus);
      case '0': return enter(State::afterZero);
      case 't': return expectLiteral("true");
      case 'f': return expectLiteral("false");
      case 'n': return expectLiteral("null");
      default:
        if (isDigit(c)) return enter(State::inInteger);
        return fail(c, "looking for beginning of value");
    }
  }

  bool beginKey(unsigned char c) {
    if (isJsonSpace(c)) return enter(State::beginKey);
    if (c == '"') return enter(State::inString);
    return fail(c, "looking for beginning of object key string");
  }

  // After the integer digits of a number: a fraction, an exponent, or the
  // byte that follows the number.
  bool afterIntegerPart(unsigned char c) {
    if (c == '.') return enter(State::afterPoint);
    if (c == 'e' || c == 'E') return enter(State::afterE);
    return endValue(c);
  }

  bool endValue(unsigned char c) {
    if (stack_.empty()) {
      state_ = State::endTop;
      return feed(c);
    }
    if (isJsonSpace(c)) return enter(State::endValue);
    switch (stack_.back()) {
      case Container::objectKey:
        if (c == ':') {
          stack_.back() = Container::objectValue;
          return enter(State::beginValue);
        }
        return fail(c, "after object key");
      case Container::objectValue:
        if (c == ',') {
          stack_.back() = Container::objectKey;
          return enter(State::beginKey);
        }
        if (c == '}') return close();
        return fail(c, "after object key:value pair");
      case Container::arrayValue:
        if (c == ',') return enter(State::beginValue);
        if (c == ']') return close();
        return fail(c, "after array element");
    }
    return false;
  }

  bool close() {
    stack_.pop_back();
    return enter(stack_.empty() ? State::endTop : State::endValue);
  }

  State state_ = State::beginValue;
  std::vector<Container> stack_;
  std::string_view literal_;
  std::size_t literalMatched_ = 0;
  int hexDigitsLeft_ = 0;
  Error error_;
};

}  // namespace

Error checkJsonSyntax(std::string_view bytes) {
  SyntaxScanner scanner;
  for (char byte : bytes) {
    if (!scanner.feed(static_cast<unsigned char>(byte))) break;
  }
  return scanner.finish();
}

}  // namespace portal
