// A fixture with fake remote services, a private registry store and
// settings pointing at both, and web-log clients with short time-outs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_services.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "telemetry/WebLog.h"
#include "test_support.h"

// Gives each test its own temporary folder, registry store and fake services, and points the
// process-wide settings at them before the test body runs. Clients are made on request with
// time-outs short enough for the failure cases, and the identity helpers read and write the same
// key as the client.
class TelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Settings base;
    base.registry_dir = temp_.File("registry");
    base.analytics_property_id = "UA-123456789-1";
    platform::SetSettingsForProcess(fake_.SettingsPointingHere(base));
  }
  // The settings outlive the fixture, so they must not go on naming its folder and services.
  void TearDown() override { platform::SetSettingsForProcess(platform::Settings{}); }

  WebLog::Options ClientOptions() const {
    WebLog::Options options;
    options.get_connect_timeout_ms = 2000;
    options.get_receive_timeout_ms = 700;
    options.post_connect_timeout_ms = 2000;
    options.post_total_timeout_ms = 3000;
    options.error_file = temp_.File("Logs/.log");
    options.cookie_file = temp_.File("cloud");
    return options;
  }
  std::unique_ptr<WebLog> NewClient() const { return std::make_unique<WebLog>(ClientOptions()); }

  // An empty argument leaves that value out instead of storing an empty text.
  void StoreIdentity(const std::string& guid, const std::string& user) {
    auto key = platform::RegistryKey::Create(platform::RegistryHive::LocalMachine,
                                             WebLog::kIdentityKey);
    ASSERT_TRUE(key);
    if (!guid.empty()) {
      ASSERT_TRUE(key->WriteString("guid", guid));
    }
    if (!user.empty()) {
      ASSERT_TRUE(key->WriteString("user_id", user));
    }
  }
  std::optional<std::string> StoredValue(const std::string& name) {
    auto key =
        platform::RegistryKey::Open(platform::RegistryHive::LocalMachine, WebLog::kIdentityKey);
    // No key gives nullopt, so comparing with an expected text fails normally.
    if (!key) return std::nullopt;
    return key->ReadString(name);
  }

  testing_support::TempDir temp_;
  fakes::FakeServices fake_;
};
