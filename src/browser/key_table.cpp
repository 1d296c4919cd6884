/*
 * Builds the map from code point to key that typing looks up, once, and hands out a reference to
 * it. The character keys come from loops and a small array, giving one row per character, so a key
 * with a Shift character has two rows. Six control and extra keys and the array of named keys
 * follow. Rows are added with emplace, which keeps the first row of a code point and silently
 * drops a later one, so the groups must not share code points.
 */
#include "browser/key_table.h"

#include <string_view>

namespace portal {

namespace {

using KeyTable = std::unordered_map<std::int32_t, KeyDefinition>;

// A key of the US layout outside the letters and digits. `withShift` is 0
// for the space bar, which gives the same character either way.
struct PunctuationKey {
  // Views a string literal, which outlives the table; addCharacterKey gets a string copy of it.
  std::string_view code;
  char withoutShift;
  char withShift;
  // Belongs to the key and not to the character, so both rows of the key carry it, as native and
  // as Windows code: ',' and '<' both have 188.
  std::int64_t virtualKeyCode;
};

// Twelve keys give 23 rows, two for each key but the space bar, which has one. With 52 letters and
// 20 characters of the digit row they make up the 95 printable ASCII characters.
constexpr PunctuationKey kPunctuationKeys[] = {
    {"Space", ' ', 0, 32},         {"Quote", '\'', '"', 222},       {"Comma", ',', '<', 188},
    {"Minus", '-', '_', 189},      {"Period", '.', '>', 190},       {"Slash", '/', '?', 191},
    {"Semicolon", ';', ':', 186},  {"Equal", '=', '+', 187},        {"BracketLeft", '[', '{', 219},
    {"Backslash", '\\', '|', 220}, {"BracketRight", ']', '}', 221}, {"Backquote", '`', '~', 192},
};

// The characters above the digits 0 to 9 on the US layout.
constexpr std::string_view kShiftedDigits = ")!@#$%^&*(";

// Keys that type nothing, reachable through a code point of their own so
// that a caller can press one with a single character. A null `key` means
// the key value is the code value.
struct NamedKey {
  // The map key of the row. A character typed with this code point presses the key instead of
  // entering text, so a new entry takes that character away from typing.
  std::int32_t codePoint;
  const char* code;
  const char* key;
  // Native comes before Windows, as in KeyDefinition but unlike KeyEvent. Both have the same type,
  // so swapped values would compile; BrightnessDown, with 216 and 0, is a row where the order
  // shows.
  std::int64_t nativeVirtualKeyCode;
  std::int64_t windowsVirtualKeyCode;
};

// Code points must be unique here, but key codes need not be: Lang1 and KanaMode both have 21. The
// gaps are deliberate in effect, since U+0103 has no entry and is therefore typed as an ordinary
// character. Entries whose codes are both 0 still send keyDown and keyUp, told apart by `code` and
// `key`.
constexpr NamedKey kNamedKeys[] = {
    {0x0102, "AltLeft", "Alt", 164, 164},
    {0x0104, "CapsLock", nullptr, 20, 20},
    {0x0105, "ControlLeft", "Control", 162, 162},
    {0x0106, "Fn", nullptr, 0, 0},
    {0x0107, "FnLock", nullptr, 0, 0},
    {0x0108, "Hyper", nullptr, 0, 0},
    {0x0109, "MetaLeft", "Meta", 91, 91},
    {0x010A, "NumLock", nullptr, 144, 144},
    {0x010C, "ScrollLock", nullptr, 145, 145},
    {0x010D, "ShiftLeft", "Shift", 160, 160},
    {0x010E, "Super", nullptr, 0, 0},

    {0x0301, "ArrowDown", nullptr, 40, 40},
    {0x0302, "ArrowLeft", nullptr, 37, 37},
    {0x0303, "ArrowRight", nullptr, 39, 39},
    {0x0304, "ArrowUp", nullptr, 38, 38},
    {0x0305, "End", nullptr, 35, 35},
    {0x0306, "Home", nullptr, 36, 36},
    {0x0307, "PageDown", nullptr, 34, 34},
    {0x0308, "PageUp", nullptr, 33, 33},

    {0x0401, "NumpadClear", "Clear", 12, 12},
    {0x0402, "Copy", nullptr, 0, 0},
    {0x0404, "Cut", nullptr, 0, 0},
    {0x0407, "Insert", nullptr, 45, 45},
    {0x0408, "Paste", nullptr, 0, 0},
    {0x0409, "Redo", nullptr, 0, 0},
    {0x040A, "Undo", nullptr, 0, 0},

    {0x0502, "Again", nullptr, 0, 0},
    {0x0504, "Abort", "Cancel", 3, 3},
    {0x0505, "ContextMenu", nullptr, 93, 93},
    {0x0507, "Find", nullptr, 0, 0},
    {0x0508, "Help", nullptr, 47, 47},
    {0x0509, "Pause", nullptr, 19, 19},
    {0x050B, "Props", nullptr, 0, 0},
    {0x050C, "Select", nullptr, 41, 41},
    {0x050D, "ZoomIn", nullptr, 0, 0},
    {0x050E, "ZoomOut", nullptr, 0, 0},

    {0x0601, "BrightnessDown", nullptr, 216, 0},
    {0x0602, "BrightnessUp", nullptr, 217, 0},
    {0x0604, "Eject", nullptr, 0, 0},
    {0x0605, "LogOff", nullptr, 0, 0},
    {0x0606, "Power", nullptr, 152, 0},
    {0x0608, "PrintScreen", nullptr, 44, 44},
    {0x060B, "WakeUp", nullptr, 0, 0},

    {0x0705, "Convert", nullptr, 28, 28},
    {0x070B, "KeyboardLayoutSelect", "ModeChange", 0, 0},
    {0x070D, "NonConvert", nullptr, 29, 29},
    {0x0711, "Lang1", "HangulMode", 21, 21},
    {0x0712, "Lang2", "HanjaMode", 25, 25},
    {0x0716, "Lang4", "Hiragana", 0, 0},
    {0x0718, "KanaMode", nullptr, 21, 21},
    {0x071A, "Lang3", "Katakana", 0, 0},
    {0x071D, "Lang5", "ZenkakuHankaku", 0, 0},

    {0x0801, "F1", nullptr, 112, 112},
    {0x0802, "F2", nullptr, 113, 113},
    {0x0803, "F3", nullptr, 114, 114},
    {0x0804, "F4", nullptr, 115, 115},
    {0x0805, "F5", nullptr, 116, 116},
    {0x0806, "F6", nullptr, 117, 117},
    {0x0807, "F7", nullptr, 118, 118},
    {0x0808, "F8", nullptr, 119, 119},
    {0x0809, "F9", nullptr, 120, 120},
    {0x080A, "F10", nullptr, 121, 121},
    {0x080B, "F11", nullptr, 122, 122},
    {0x080C, "F12", nullptr, 123, 123},
    {0x080D, "F13", nullptr, 124, 124},
    {0x080E, "F14", nullptr, 125, 125},
    {0x080F, "F15", nullptr, 126, 126},
    {0x0810, "F16", nullptr, 127, 127},
    {0x0811, "F17", nullptr, 128, 128},
    {0x0812, "F18", nullptr, 129, 129},
    {0x0813, "F19", nullptr, 130, 130},
    {0x0814, "F20", nullptr, 131, 131},
    {0x0815, "F21", nullptr, 132, 132},
    {0x0816, "F22", nullptr, 133, 133},
    {0x0817, "F23", nullptr, 134, 134},
    {0x0818, "F24", nullptr, 135, 135},

    {0x0A01, "Close", nullptr, 0, 0},
    {0x0A02, "MailForward", nullptr, 0, 0},
    {0x0A03, "MailReply", nullptr, 0, 0},
    {0x0A04, "MailSend", nullptr, 0, 0},
    {0x0A05, "MediaPlayPause", nullptr, 179, 179},
    {0x0A07, "MediaStop", nullptr, 178, 178},
    {0x0A08, "MediaTrackNext", nullptr, 176, 176},
    {0x0A09, "MediaTrackPrevious", nullptr, 177, 177},
    {0x0A0A, "New", nullptr, 0, 0},
    {0x0A0B, "Open", nullptr, 43, 43},
    {0x0A0C, "Print", nullptr, 0, 0},
    {0x0A0D, "Save", nullptr, 0, 0},
    {0x0A0E, "SpellCheck", nullptr, 0, 0},
    {0x0A0F, "AudioVolumeDown", nullptr, 174, 174},
    {0x0A10, "AudioVolumeUp", nullptr, 175, 175},
    {0x0A11, "AudioVolumeMute", nullptr, 173, 173},

    {0x0B01, "LaunchApp2", "LaunchApplication2", 183, 183},
    {0x0B02, "LaunchCalendar", nullptr, 0, 0},
    {0x0B03, "LaunchMail", nullptr, 180, 180},
    {0x0B04, "MediaSelect", "LaunchMediaPlayer", 181, 181},
    {0x0B05, "LaunchMusicPlayer", nullptr, 0, 0},
    {0x0B06, "LaunchApp1", "LaunchApplication1", 182, 182},
    {0x0B07, "LaunchScreenSaver", nullptr, 0, 0},
    {0x0B08, "LaunchSpreadsheet", nullptr, 0, 0},
    {0x0B09, "LaunchWebBrowser", nullptr, 0, 0},
    {0x0B0C, "LaunchContacts", nullptr, 0, 0},
    {0x0B0D, "LaunchPhone", nullptr, 0, 0},
    {0x0B0E, "LaunchAssistant", nullptr, 153, 0},

    {0x0C01, "BrowserBack", nullptr, 166, 166},
    {0x0C02, "BrowserFavorites", nullptr, 171, 171},
    {0x0C03, "BrowserForward", nullptr, 167, 167},
    {0x0C04, "BrowserHome", nullptr, 172, 172},
    {0x0C05, "BrowserRefresh", nullptr, 168, 168},
    {0x0C06, "BrowserSearch", nullptr, 170, 170},
    {0x0C07, "BrowserStop", nullptr, 169, 169},

    {0x0D0A, "ChannelDown", nullptr, 0, 0},
    {0x0D0B, "ChannelUp", nullptr, 0, 0},
    {0x0D12, "ClosedCaptionToggle", nullptr, 0, 0},
    {0x0D15, "Exit", nullptr, 0, 0},
    {0x0D22, "Guide", nullptr, 0, 0},
    {0x0D25, "Info", nullptr, 0, 0},
    {0x0D2C, "MediaFastForward", nullptr, 0, 0},
    {0x0D2D, "MediaLast", nullptr, 0, 0},
    {0x0D2E, "MediaPause", nullptr, 0, 0},
    {0x0D2F, "MediaPlay", nullptr, 0, 0},
    {0x0D30, "MediaRecord", nullptr, 0, 0},
    {0x0D31, "MediaRewind", nullptr, 0, 0},
    {0x0D43, "LaunchControlPanel", "Settings", 154, 0},
    {0x0D4E, "ZoomToggle", nullptr, 251, 251},

    {0x0E02, "AudioBassBoostToggle", nullptr, 0, 0},
    {0x0F02, "SpeechInputToggle", nullptr, 0, 0},
    {0x1001, "SelectTask", "AppSwitch", 0, 0},
};

// The rows of one key's characters: `withoutShift`, and `withShift` (none
// when 0) with the Shift modifier.
void addCharacterKey(KeyTable& table, const std::string& code, char withoutShift, char withShift,
                     std::int64_t virtualKeyCode) {
  // For '1' and '!' this adds row 49 with text "1" and row 33 with text "!". Both have the code
  // "Digit1", the unmodified text "1" and the virtual key code 49, and only the second is shifted.
  // The two characters must differ: equal ones would mark the first row as shifted and lose the
  // second.
  for (const char character : {withoutShift, withShift}) {
    // Skips the missing Shift character of the space bar, which would otherwise add a row for
    // U+0000.
    if (character == 0) continue;
    const std::string text(1, character);
    // The cast keeps the map key from turning negative for a char above 127 on platforms where
    // char is signed; the callers here pass ASCII.
    table.emplace(static_cast<unsigned char>(character),
                  KeyDefinition{code, text, text, std::string(1, withoutShift), virtualKeyCode, virtualKeyCode,
                                character == withShift, true});
  }
}

// Calls addCharacterKey for the keys with characters and emplaces the remaining rows directly,
// since those have no Shift variant. The order of the groups does not matter as long as their code
// points stay distinct.
KeyTable buildKeyTable() {
  KeyTable table;
  // The printable ASCII characters.
  for (char upper = 'A'; upper <= 'Z'; ++upper) {
    // The capital's ASCII value doubles as the virtual key code of both rows, so 'b' and 'B' have
    // 66. The lower-case letter is found by offset: 66 - 65 + 97 is 98, 'b'.
    addCharacterKey(table, std::string("Key") + upper, static_cast<char>(upper - 'A' + 'a'), upper, upper);
  }
  for (int digit = 0; digit <= 9; ++digit) {
    const char digitChar = static_cast<char>('0' + digit);
    // The digit is the index into the shifted characters, which is why that string starts with the
    // one above 0. Digit 1 gives "Digit1", '1', '!' and 49, the ASCII value of '1'.
    addCharacterKey(table, "Digit" + std::to_string(digit), digitChar, kShiftedDigits[digit], digitChar);
  }
  for (const auto& key : kPunctuationKeys) {
    addCharacterKey(table, std::string(key.code), key.withoutShift, key.withShift, key.virtualKeyCode);
  }

  // The control and extra keys, then the named keys.
  auto add = [&](std::int32_t codePoint, const char* code, std::string key, const std::string& text,
                 std::int64_t virtualKeyCode, bool printable) {
    // One text serves as both typed and unmodified text, and one code as both native and Windows
    // code. A key that needs them to differ cannot go through this helper.
    table.emplace(codePoint,
                  KeyDefinition{code, std::move(key), text, text, virtualKeyCode, virtualKeyCode, false, printable});
  };
  add(0x0008, "Backspace", "Backspace", "", 8, false);
  add(0x0009, "Tab", "Tab", "", 9, false);
  // Enter counts as printable although its key value is a name: it needs the char event with "\r"
  // to have its effect as text. Tab, by contrast, has no text and gets no char event.
  add(0x000D, "Enter", "Enter", "\r", 13, true);
  add(0x001B, "Escape", "Escape", "", 27, false);
  add(0x007F, "Delete", "Delete", "", 46, false);
  // Shares the code 220 with Backslash, which is no clash, because rows are found by code point
  // and not by key code.
  add(0x00A5, "IntlYen", "\u00A5", "\u00A5", 220, true);

  for (const auto& named : kNamedKeys) {
    // A null `key` must be replaced before it reaches the string member, which cannot be built
    // from a null pointer. CapsLock thus gets "CapsLock" twice, while AltLeft keeps "Alt".
    table.emplace(named.codePoint,
                  KeyDefinition{named.code, named.key != nullptr ? named.key : named.code, "", "",
                                named.nativeVirtualKeyCode, named.windowsVirtualKeyCode, false, false});
  }
  return table;
}

// Touching the table during static initialisation builds it before main
// starts any thread; the function-local static keeps earlier callers safe.
[[maybe_unused]] const KeyTable& builtAtStartUp = keyTable();

}  // namespace

// The first call builds the table, and a thread that calls during the build waits for it. The
// arrays it reads are constexpr, so they are ready even when a static initialiser elsewhere calls
// first. The reference and the rows behind it stay valid until static objects are destroyed at
// exit.
const std::unordered_map<std::int32_t, KeyDefinition>& keyTable() {
  static const KeyTable table = buildKeyTable();
  return table;
}

}  // namespace portal
