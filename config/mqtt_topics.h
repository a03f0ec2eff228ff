// The device-wide table of MQTT names used by this service. Topics are
// compared and de-duplicated by address, so every user must take them from
// here (C++17 inline variables have one address in the whole program).
#pragma once

// The service's entry in the device's broker access table; also its client id.
inline constexpr char kMqttClientId[] = "DizoZezova";
// Derivation domain of the local broker accounts (see BuildMqttLocalAccountCredentials).
inline constexpr char kMqttAccountSuffix[] = "mqtt";

inline constexpr char kTopicSettingsVideoGet[] = "settings/video/get";
inline constexpr char kTopicSettingsAudioRtspGet[] = "settings/audiortsp/get";
inline constexpr char kTopicUsersListRtsp[] = "users/list/rtsp";
inline constexpr char kTopicUsersListRetrieveRtsp[] = "users/list/retrieve/rtsp";
