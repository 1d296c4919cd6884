#include "portal/gateway_answer.h"

#include <gtest/gtest.h>

namespace portal {
namespace {

TEST(GatewayAnswerTest, ReadsTheTextsOfAnAnswerOrRefusesWhatIsNone) {
  const struct {
    const char* body;
    const char* status;
    const char* message;
    const char* ack;
    const char* error;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<requestresponse><status><![CDATA[LIVE]]></status>"
       "<message><![CDATA[You are signed in as {username}]]></message></requestresponse>",
       "LIVE", "You are signed in as {username}", "", ""},
      {"<requestresponse>\n  <status><![CDATA[LOGIN]]></status>\n  <message><![CDATA[Login failed. Invalid user "
       "name/password. Please contact the administrator.]]></message>\n</requestresponse>",
       "LOGIN", "Login failed. Invalid user name/password. Please contact the administrator.", "", ""},
      {"<requestresponse><status>CHALLENGE</status><message>Enter the code &amp; go &lt;now&gt;</message>"
       "<state>x1</state></requestresponse>",
       "CHALLENGE", "Enter the code & go <now>", "", ""},
      // CDATA keeps what looks like markup; white space around it goes.
      {"<requestresponse><status> <![CDATA[LOGIN]]> </status><message><![CDATA[a &amp; <b>]]></message>"
       "</requestresponse>",
       "LOGIN", "a &amp; <b>", "", ""},
      {"<requestresponse><ack><![CDATA[ack]]></ack></requestresponse>", "", "", "ack", ""},
      {"<requestresponse><ack><![CDATA[nack]]></ack></requestresponse>", "", "", "nack", ""},
      {"<requestresponse><ack>login_again</ack></requestresponse>", "", "", "login_again", ""},
      {"<requestresponse><ack><![CDATA[live_off]]></ack></requestresponse>", "", "", "live_off", ""},
      // Current gateways answer keep-alives under a root of their own.
      {"<?xml version='1.0' ?><liverequestresponse><ack><![CDATA[nack]]></ack><livemessage><![CDATA[Bye]]>"
       "</livemessage></liverequestresponse>",
       "", "", "nack", ""},
      {"<otherroot><ack>ack</ack></otherroot>", "", "", "ack", ""},
      // A missing, empty or differently named element stays empty.
      {"<requestresponse><status><![CDATA[LIVE]]></status></requestresponse>", "LIVE", "", "", ""},
      {"<requestresponse><statusx>LOGIN</statusx><message/><status attr=\"1\">LIVE</status></requestresponse>", "LIVE",
       "", "", ""},
      {"<requestresponse></requestresponse>", "", "", "", ""},
      {"<html><body><h1>502 Bad Gateway</h1><p>status LIVE</p></body></html>", "", "", "", "not a gateway answer"},
      {"", "", "", "", "not a gateway answer"},
      {"<requestresponse><status>LIVE", "", "", "", "not a gateway answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Result<GatewayAnswer> answer = readGatewayAnswer(c.body);
    if (*c.error != '\0') {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(answer.ok()) << answer.error().text();
    EXPECT_EQ(answer.value().status, c.status);
    EXPECT_EQ(answer.value().message, c.message);
    EXPECT_EQ(answer.value().ack, c.ack);
  }
}

TEST(GatewayAnswerTest, KeepsTheTextBesideAKeepAlivesAck) {
  Result<GatewayAnswer> answer = readGatewayAnswer(
      "<liverequestresponse><ack>live_off</ack><livemessage>Keep-alive is off</livemessage></liverequestresponse>");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value().liveMessage, "Keep-alive is off");
}

TEST(GatewayAnswerTest, TellsWrongCredentialsFromRefusalsThatMayPass) {
  const struct {
    const char* message;
    bool wrong;
  } cases[] = {
      {"Login failed. Invalid user name/password. Please contact the administrator.", true},
      {"The system could not log you on. Make sure your password is correct", true},
      {"Login failed. You have reached the maximum login limit.", false},
      {"Your data transfer has been exceeded, Please contact the administrator", false},
      {"", false},
      {"Something the gateway never said before", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(meansWrongCredentials(c.message), c.wrong) << c.message;
  }
}

}  // namespace
}  // namespace portal
