#include "platform/shell_command_line_rules.h"

#include <gtest/gtest.h>

namespace portal {
namespace {

struct Case {
  std::vector<std::string> words;
  const char* line;
};

TEST(PosixShellCommandLine, LeavesPlainWordsBareAndQuotesTheRestWhole) {
  const Case cases[] = {
      {{"/opt/portal-login/portal-login", "--portal", "http://10.0.0.1:8090/login?a=1&b=2"},
       "/opt/portal-login/portal-login --portal 'http://10.0.0.1:8090/login?a=1&b=2'"},
      {{"/home/jane/my tools/portal-login", "--uninstall"}, "'/home/jane/my tools/portal-login' --uninstall"},
      {{"/a/b", "a-z_A.Z/0:9,+@%=x"}, "/a/b a-z_A.Z/0:9,+@%=x"},
      {{"/a/it's", "'"}, "'/a/it'\\''s' ''\\'''"},
      {{"/a/b", ""}, "/a/b ''"},
      {{"/a/b", "$(touch x)", "`id`", "a;b", "~", "*", "!x", "\\", "\"", "caf\xC3\xA9"},
       "/a/b '$(touch x)' '`id`' 'a;b' '~' '*' '!x' '\\' '\"' 'caf\xC3\xA9'"},
      // zsh puts the path of the program "ls" in place of =ls.
      {{"/a/b", "=ls", "x=y"}, "/a/b '=ls' x=y"},
      // As the program: a keyword or an alias, an assignment, a job.
      {{"if"}, "'if'"},
      {{"a=/b"}, "'a=/b'"},
      {{"%1/b"}, "'%1/b'"},
  };
  for (const Case& c : cases) EXPECT_EQ(posixShellCommandLine(c.words), c.line) << c.line;
}

TEST(CmdCommandLine, QuotesForTheProgramsSplitAndPutsCaretsWhereCmdWouldAct) {
  const Case cases[] = {
      // Inside the program's quotes cmd takes & ( ) ^ ! , ; = as plain.
      {{"C:\\Users\\Jane Doe\\R&D (1) ^!,;=\\portal-login.exe", "--uninstall"},
       "\"C:\\Users\\Jane Doe\\R&D (1) ^!,;=\\portal-login.exe\" --uninstall"},
      {{"p.exe", "--portal", "http://10.0.0.1/login?a=1&b=2|3"},
       "\"p.exe\" --portal http://10.0.0.1/login?a=1^&b=2^|3"},
      // The argument's quotes are the program's, escaped for cmd.
      {{"p.exe", "a b", "say \"hi\"", ""}, "\"p.exe\" ^\"a b^\" ^\"say \\^\"hi\\^\"^\" ^\"^\""},
      {{"p.exe", "<in>out", "(x)", "^", "!x!", "'$(touch x)`"},
       "\"p.exe\" ^<in^>out ^(x^) ^^ ^!x^! ^\"'$^(touch x^)`^\""},
      // Each % before a quote: the next text's own, or an empty pair.
      {{"p.exe", "%PATH%", "%PATH:x=y%", "100%", "%%"},
       "\"p.exe\" %^\"^\"PATH%^\"^\" %^\"^\"PATH:x=y%^\"^\" 100%^\"^\" %^\"^\"%^\"^\""},
      {{"p.exe", "50% off", "a b\\%x"}, "\"p.exe\" 50%^\" off^\" ^\"a b\\\\^\"%^\"^\"x"},
      {{"p.exe", "caf\xC3\xA9 \xF0\x9F\x98\x80"}, "\"p.exe\" ^\"caf\xC3\xA9 \xF0\x9F\x98\x80^\""},
      {{"p.exe", "C:\\dir with space\\"}, "\"p.exe\" ^\"C:\\dir with space\\\\^\""},
  };
  for (const Case& c : cases) EXPECT_EQ(cmdCommandLine(c.words), c.line) << c.line;
}

}  // namespace
}  // namespace portal
