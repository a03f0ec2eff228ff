// MQTT client library of the device (closed on the device; device/ holds the
// host implementation on libmosquitto). One client object per handle, with a
// network thread of its own that connects, keeps the connection alive and
// delivers every callback. A client never reconnects by itself: after a lost
// or refused connection its owner closes it and initialises a new one.
#pragma once

// Size of each credential buffer given to BuildMqttLocalAccountCredentials,
// terminating NUL included.
#define MQTT_CREDENTIAL_SIZE 64

// The caller's handle. `client` is filled by InitMqttClient and cleared by
// CloseMqttClient; `userData` belongs to the caller, which sets it before
// InitMqttClient and finds itself through it in the callbacks.
typedef struct MqttClientHandle {
  void* client;
  void* userData;
} MqttClientHandle;

// One received message, valid only during the message callback. The payload
// is NUL-terminated (the terminator is not counted in `payloadLength`).
typedef struct MqttMessage {
  const char* topic;
  const char* payload;
  int payloadLength;
} MqttMessage;

typedef void (*MqttEventCallback)(MqttClientHandle* handle);
typedef void (*MqttMessageCallback)(MqttClientHandle* handle, const MqttMessage* message);

// Derives the local broker account (user name and password) of `clientId` from
// the device secret; `suffix` selects the derivation domain. Both buffers are
// MQTT_CREDENTIAL_SIZE bytes and receive NUL-terminated texts. Returns non-zero
// on success; 0 when an argument is null, the id does not fit or the device
// secret cannot be read (the buffers are then left as they were).
int BuildMqttLocalAccountCredentials(const char* clientId, const char* suffix, char* user,
                                     char* password);

// Creates the client and starts connecting to `broker`:`port` on its network
// thread; returns at once. Returns non-zero when the client was created, 0 when
// an argument is invalid, the handle already holds a client or a resource is
// short. The credentials are copied; the caller may wipe its buffers at once.
// Callbacks (any may be null), all on the client's network thread:
//   onConnecting   when the connection attempt begins;
//   onClientEvent  on every change of the connection state (after the attempt
//                  begins, after it is accepted, after it is refused or lost);
//   onConnected    when the broker accepted the connection;
//   onLost         once, when the attempt failed, was refused or the connection
//                  was lost (never after CloseMqttClient began);
//   onSubscribed   when the broker acknowledged a subscription;
//   onPublished    when the broker acknowledged a publication;
//   onMessage      for each message on a subscribed topic.
int InitMqttClient(MqttClientHandle* handle, const char* broker, int port, const char* clientId,
                   const char* user, const char* password, MqttEventCallback onConnecting,
                   MqttEventCallback onClientEvent, MqttEventCallback onConnected,
                   MqttEventCallback onLost, MqttEventCallback onSubscribed,
                   MqttEventCallback onPublished, MqttMessageCallback onMessage);

// Subscribes to `count` topic filters at quality of service `qos` (0..2).
// Non-zero when the request was queued (also for count 0, which sends nothing);
// 0 without a connected client or on invalid arguments.
int MqttSubscribe(MqttClientHandle* handle, int qos, int count, const char* const* topics);

// Publishes the NUL-terminated `payload` on `topic` with quality of service
// `qos` (0..2) and the retain flag `retain` (0 or 1). Non-zero when queued;
// 0 without a connected client or on invalid arguments.
int MqttPublish(MqttClientHandle* handle, int qos, int retain, const char* topic,
                const char* payload);

// Non-zero while the handle holds a client object (connected or not).
int MqttClientExists(MqttClientHandle* handle);

// Disconnects, ends the network thread and destroys the client object; no
// callback runs after it returns. No effect without a client. Must not be
// called from the client's own callbacks (it waits for their thread).
void CloseMqttClient(MqttClientHandle* handle);
