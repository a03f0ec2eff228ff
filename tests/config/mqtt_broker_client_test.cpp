// The device's MQTT client library against the simulated device's broker:
// the derived local accounts are the ones the broker knows, and anything else
// is refused.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "config/mqtt_topics.h"
#include "platform/broker_client.h"
#include "tests/support/mqtt_test_broker.h"

namespace {

TEST(BrokerClientCredentials, DerivedAccountShape) {
  REQUIRE_TEST_BROKER();  // the device secret comes with the broker set-up
  char user[MQTT_CREDENTIAL_SIZE];
  char password[MQTT_CREDENTIAL_SIZE];
  // The 'x' fill proves the function itself writes the zero bytes checked below.
  std::memset(password, 'x', sizeof password);
  ASSERT_NE(BuildMqttLocalAccountCredentials("DizoZezova", kMqttAccountSuffix, user, password), 0);
  // The user name is the client id unchanged.
  EXPECT_STREQ(user, "DizoZezova");
  ASSERT_EQ(std::strlen(password), 48u);  // 24 bytes of HMAC-SHA256 in hex
  // The password is lowercase hex only.
  for (size_t i = 0; i < 48; ++i) EXPECT_TRUE(std::isxdigit(password[i]) && !std::isupper(password[i])) << i;
  for (size_t i = 48; i < sizeof password; ++i) ASSERT_EQ(password[i], '\0') << i;  // buffer zero-filled

  // Another id or another derivation domain gives another password.
  char other[MQTT_CREDENTIAL_SIZE];
  ASSERT_NE(BuildMqttLocalAccountCredentials("sim-test", kMqttAccountSuffix, user, other), 0);
  EXPECT_STRNE(other, password);
  ASSERT_NE(BuildMqttLocalAccountCredentials("DizoZezova", "locl", user, other), 0);
  EXPECT_STRNE(other, password);
}

TEST(BrokerClientCredentials, RejectedArguments) {
  char user[MQTT_CREDENTIAL_SIZE];
  char password[MQTT_CREDENTIAL_SIZE];
  const std::string longest(63, 'a');  // 63 characters + NUL fill the user buffer
  const std::string tooLong(64, 'a');
  struct Row {
    const char* name;
    const char* clientId;
    const char* suffix;
    char* user;
    char* password;
  };
  const Row rows[] = {
      {"null id", nullptr, "mqtt", user, password},
      {"empty id", "", "mqtt", user, password},
      {"id without room for its NUL", tooLong.c_str(), "mqtt", user, password},
      {"null suffix", "DizoZezova", nullptr, user, password},
      {"null user buffer", "DizoZezova", "mqtt", nullptr, password},
      {"null password buffer", "DizoZezova", "mqtt", user, nullptr},
  };
  // Each argument row is rejected with 0 before any credential is derived.
  for (const Row& r : rows) {
    EXPECT_EQ(BuildMqttLocalAccountCredentials(r.clientId, r.suffix, r.user, r.password), 0) << r.name;
  }
  // The 63-character id is checked only when the broker is available, because the derivation needs
  // the device secret that comes with the broker set-up.
  if (mqtt_test::brokerUnavailableReason().empty()) {
    EXPECT_NE(BuildMqttLocalAccountCredentials(longest.c_str(), "mqtt", user, password), 0);
    EXPECT_EQ(std::string(user), longest);
  }
}

TEST(BrokerClient, BrokerRefusesOtherCredentials) {
  REQUIRE_TEST_BROKER();
  char serviceUser[MQTT_CREDENTIAL_SIZE];
  char testPassword[MQTT_CREDENTIAL_SIZE];
  // testPassword is derived for "sim-test" and is used below as a real password belonging to
  // another account.
  ASSERT_NE(BuildMqttLocalAccountCredentials("sim-test", kMqttAccountSuffix, serviceUser, testPassword), 0);
  struct Row {
    const char* name;
    const char* user;
    const char* password;
  };
  const Row rows[] = {
      {"wrong password", "DizoZezova", "000000000000000000000000000000000000000000000000"},
      {"another account's password", "DizoZezova", testPassword},
      {"unknown user", "nobody", testPassword},
      {"anonymous", nullptr, nullptr},
  };
  for (const Row& r : rows) {
    // Each probe connects with explicit credentials and must lose the connection without ever
    // having been connected.
    mqtt_test::Peer peer(r.user, r.password, "refusal-probe");
    EXPECT_TRUE(peer.waitLost()) << r.name;
    EXPECT_EQ(peer.connectedCount(), 0) << r.name;
  }
  mqtt_test::Peer accepted("sim-test", "refusal-probe");  // the derived account is accepted
  EXPECT_TRUE(accepted.waitConnected());
}

TEST(BrokerClient, CallsWithoutClientFail) {
  // A zero-initialised handle holds no client, so every call below fails or does nothing.
  MqttClientHandle handle{};
  const char* topic = kTopicUsersListRtsp;
  EXPECT_EQ(MqttClientExists(&handle), 0);
  EXPECT_EQ(MqttPublish(&handle, 1, 0, topic, "1"), 0);
  EXPECT_EQ(MqttSubscribe(&handle, 0, 1, &topic), 0);
  CloseMqttClient(&handle);  // no client: no effect
  // Port 0 is refused, and the handle is left without a client.
  EXPECT_EQ(InitMqttClient(&handle, "127.0.0.1", 0, "x", "u", "p", nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr),
            0);  // port 0
  EXPECT_EQ(handle.client, nullptr);
}

}  // namespace
