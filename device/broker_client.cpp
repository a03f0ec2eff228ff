// Host implementation of the device's MQTT client library on libmosquitto.
//
// Each client runs its own network thread (connect, then mosquitto_loop until
// closed or lost) and never reconnects by itself, so its owner sees exactly one
// onLost per client and drives the reconnection cadence.
//
// Broker account: the user name is the client id; the password is the first
// kMqttPasswordDigestBytes of HMAC-SHA256(key = device secret,
// message = suffix ":" clientId), in lower-case hex. The device secret is the
// text of RTSPD_DEVICE_SECRET_FILE without trailing white space;
// scripts/sim_broker.sh derives the broker's password file the same way.
#include "platform/broker_client.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <nettle/hmac.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>

#include "common/hex.h"
#include "device/device_constants.h"

#ifndef RTSPD_DEVICE_SECRET_FILE
#error "RTSPD_DEVICE_SECRET_FILE must name the device secret file"
#endif

namespace {

struct MqttClient {
  MqttClient() = default;
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;
  // The network thread has ended (or never started) by then.
  ~MqttClient() {
    if (mosq != nullptr) mosquitto_destroy(mosq);
  }

  MqttClientHandle* handle = nullptr;
  struct mosquitto* mosq = nullptr;
  std::string broker;
  int port = 0;
  MqttEventCallback onConnecting = nullptr;
  MqttEventCallback onClientEvent = nullptr;
  MqttEventCallback onConnected = nullptr;
  MqttEventCallback onLost = nullptr;
  MqttEventCallback onSubscribed = nullptr;
  MqttEventCallback onPublished = nullptr;
  MqttMessageCallback onMessage = nullptr;
  std::atomic<bool> closing{false};  // set by CloseMqttClient, read by the network thread
  std::thread thread;
};

// Guards the `client` word of every handle: written exclusively by Init and
// Close, read shared by calls from other threads. A client's own network thread
// reaches it through tlsClient instead, so that callbacks may publish while
// CloseMqttClient waits for that thread.
std::shared_mutex gHandlesMutex;
thread_local MqttClient* tlsClient = nullptr;

void report(MqttClient* c, MqttEventCallback cb) {
  if (cb != nullptr) cb(c->handle);
}

void onConnectFromLibrary(struct mosquitto*, void* obj, int rc) {
  auto* c = static_cast<MqttClient*>(obj);
  // A refusal is followed by the broker closing the connection: reported as lost.
  if (rc != 0) return;
  report(c, c->onClientEvent);
  report(c, c->onConnected);
}

void onSubscribeFromLibrary(struct mosquitto*, void* obj, int, int, const int*) {
  auto* c = static_cast<MqttClient*>(obj);
  report(c, c->onSubscribed);
}

void onPublishFromLibrary(struct mosquitto*, void* obj, int) {
  auto* c = static_cast<MqttClient*>(obj);
  report(c, c->onPublished);
}

void onMessageFromLibrary(struct mosquitto*, void* obj, const struct mosquitto_message* m) {
  auto* c = static_cast<MqttClient*>(obj);
  if (c->onMessage == nullptr || m == nullptr || m->topic == nullptr) return;
  // libmosquitto NUL-terminates non-empty payloads; an empty one comes as null.
  const MqttMessage message{m->topic, m->payload != nullptr ? static_cast<const char*>(m->payload) : "",
                            m->payloadlen};
  c->onMessage(c->handle, &message);
}

void networkThread(MqttClient* c) {
  tlsClient = c;
  report(c, c->onConnecting);
  report(c, c->onClientEvent);
  int rc = mosquitto_connect(c->mosq, c->broker.c_str(), c->port, kMqttKeepAliveSeconds);
  // The CONNECT packet holds its own copy: the client needs the credentials no longer.
  mosquitto_username_pw_set(c->mosq, nullptr, nullptr);
  while (rc == MOSQ_ERR_SUCCESS && !c->closing.load()) {
    rc = mosquitto_loop(c->mosq, kMqttLoopWaitMs, 1);
  }
  if (!c->closing.load()) {
    report(c, c->onClientEvent);
    report(c, c->onLost);
  }
  tlsClient = nullptr;
}

void initLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// The client of `handle` if it belongs to the calling network thread, else null.
MqttClient* ownThreadClient(MqttClientHandle* handle) {
  return tlsClient != nullptr && tlsClient->handle == handle ? tlsClient : nullptr;
}

// Runs `op` on the handle's client with the client kept alive; false without one.
template <typename Op>
bool withClient(MqttClientHandle* handle, Op op) {
  if (handle == nullptr) return false;
  if (MqttClient* own = ownThreadClient(handle)) return op(own);
  std::shared_lock<std::shared_mutex> lock(gHandlesMutex);
  auto* c = static_cast<MqttClient*>(handle->client);
  return c != nullptr && op(c);
}

// Reads the device secret into `secret` (capacity kDeviceSecretMaxBytes + 1);
// returns its length without trailing white space, or 0 when unusable.
size_t readDeviceSecret(unsigned char* secret) {
  const int fd = open(RTSPD_DEVICE_SECRET_FILE, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t length = 0;
  for (;;) {
    const ssize_t n = read(fd, secret + length, kDeviceSecretMaxBytes + 1 - length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length += static_cast<size_t>(n);
    if (length > kDeviceSecretMaxBytes) break;
  }
  close(fd);
  if (length > kDeviceSecretMaxBytes) return 0;
  while (length > 0 && std::isspace(secret[length - 1]) != 0) --length;
  return length >= kDeviceSecretMinBytes ? length : 0;
}

}  // namespace

int BuildMqttLocalAccountCredentials(const char* clientId, const char* suffix, char* user,
                                     char* password) {
  if (clientId == nullptr || suffix == nullptr || user == nullptr || password == nullptr) return 0;
  const size_t idLength = std::strlen(clientId);
  if (idLength == 0 || idLength >= MQTT_CREDENTIAL_SIZE) return 0;

  unsigned char secret[kDeviceSecretMaxBytes + 1];
  const size_t secretLength = readDeviceSecret(secret);
  if (secretLength == 0) {
    explicit_bzero(secret, sizeof secret);
    return 0;
  }
  struct hmac_sha256_ctx ctx;
  hmac_sha256_set_key(&ctx, secretLength, secret);
  explicit_bzero(secret, sizeof secret);
  hmac_sha256_update(&ctx, std::strlen(suffix), reinterpret_cast<const uint8_t*>(suffix));
  hmac_sha256_update(&ctx, 1, reinterpret_cast<const uint8_t*>(":"));
  hmac_sha256_update(&ctx, idLength, reinterpret_cast<const uint8_t*>(clientId));
  uint8_t digest[SHA256_DIGEST_SIZE];
  hmac_sha256_digest(&ctx, sizeof digest, digest);
  explicit_bzero(&ctx, sizeof ctx);

  static_assert(hexEncodedSize(kMqttPasswordDigestBytes) < MQTT_CREDENTIAL_SIZE, "password must fit with its NUL");
  std::memset(password, 0, MQTT_CREDENTIAL_SIZE);
  hexEncode(digest, kMqttPasswordDigestBytes, password, MQTT_CREDENTIAL_SIZE - 1);
  explicit_bzero(digest, sizeof digest);
  std::memset(user, 0, MQTT_CREDENTIAL_SIZE);
  std::memcpy(user, clientId, idLength);
  return 1;
}

int InitMqttClient(MqttClientHandle* handle, const char* broker, int port, const char* clientId,
                   const char* user, const char* password, MqttEventCallback onConnecting,
                   MqttEventCallback onClientEvent, MqttEventCallback onConnected,
                   MqttEventCallback onLost, MqttEventCallback onSubscribed,
                   MqttEventCallback onPublished, MqttMessageCallback onMessage) {
  if (handle == nullptr || broker == nullptr || clientId == nullptr || *clientId == '\0' ||
      port <= 0 || port > 65535) {
    return 0;
  }
  initLibraryOnce();
  // The client is made and configured before the handles lock is taken:
  // setting a callback takes the library's callback lock, which the network
  // thread holds while our callbacks run, and they may wait for locks whose
  // holders publish through the handles lock.
  std::unique_ptr<MqttClient> c(new (std::nothrow) MqttClient);
  if (c == nullptr) return 0;
  c->handle = handle;
  c->port = port;
  c->onConnecting = onConnecting;
  c->onClientEvent = onClientEvent;
  c->onConnected = onConnected;
  c->onLost = onLost;
  c->onSubscribed = onSubscribed;
  c->onPublished = onPublished;
  c->onMessage = onMessage;
  try {
    c->broker = broker;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  c->mosq = mosquitto_new(clientId, true, c.get());
  if (c->mosq == nullptr || mosquitto_threaded_set(c->mosq, true) != MOSQ_ERR_SUCCESS ||
      mosquitto_username_pw_set(c->mosq, user, password) != MOSQ_ERR_SUCCESS) {
    return 0;
  }
  mosquitto_connect_callback_set(c->mosq, onConnectFromLibrary);
  mosquitto_subscribe_callback_set(c->mosq, onSubscribeFromLibrary);
  mosquitto_publish_callback_set(c->mosq, onPublishFromLibrary);
  mosquitto_message_callback_set(c->mosq, onMessageFromLibrary);

  std::unique_lock<std::shared_mutex> lock(gHandlesMutex);
  if (handle->client != nullptr) return 0;
  try {
    c->thread = std::thread(networkThread, c.get());
  } catch (const std::system_error&) {
    return 0;
  }
  handle->client = c.release();
  return 1;
}

int MqttSubscribe(MqttClientHandle* handle, int qos, int count, const char* const* topics) {
  if (qos < 0 || qos > 2 || count < 0 || (count > 0 && topics == nullptr)) return 0;
  return withClient(handle, [&](MqttClient* c) {
    if (count == 0) return true;
    return mosquitto_subscribe_multiple(c->mosq, nullptr, count, const_cast<char* const*>(topics), qos, 0,
                                        nullptr) == MOSQ_ERR_SUCCESS;
  }) ? 1 : 0;
}

int MqttPublish(MqttClientHandle* handle, int qos, int retain, const char* topic, const char* payload) {
  if (qos < 0 || qos > 2 || topic == nullptr || payload == nullptr) return 0;
  const size_t length = std::strlen(payload);
  if (length > static_cast<size_t>(INT_MAX)) return 0;
  return withClient(handle, [&](MqttClient* c) {
    return mosquitto_publish(c->mosq, nullptr, topic, static_cast<int>(length), payload, qos,
                             retain != 0) == MOSQ_ERR_SUCCESS;
  }) ? 1 : 0;
}

int MqttClientExists(MqttClientHandle* handle) {
  return withClient(handle, [](MqttClient*) { return true; }) ? 1 : 0;
}

void CloseMqttClient(MqttClientHandle* handle) {
  if (handle == nullptr || ownThreadClient(handle) != nullptr) return;
  std::unique_ptr<MqttClient> c;
  {
    std::unique_lock<std::shared_mutex> lock(gHandlesMutex);
    c.reset(static_cast<MqttClient*>(handle->client));
    handle->client = nullptr;
  }
  if (c == nullptr) return;
  c->closing.store(true);
  // Queues DISCONNECT and wakes the network thread out of its wait.
  mosquitto_disconnect(c->mosq);
  c->thread.join();
}
