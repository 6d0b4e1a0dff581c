// SPDX-License-Identifier: GPL-3.0-or-later
#include "plant/MqttPublisher.h"

#include <mosquitto.h>

#include <algorithm>
#include <stdexcept>

namespace vt640::plant {
namespace {

// libmosquitto wants one init per process before any client and one cleanup after the last.
void InitLibraryOnce() {
    struct Library {
        Library() { mosquitto_lib_init(); }
        ~Library() { mosquitto_lib_cleanup(); }
    };
    static Library library;
}

constexpr std::string_view kOnline = "online", kOffline = "offline";

std::string ConnackText(int rc) {
    switch (rc) {
        case 1:
            return "the broker does not speak MQTT 3.1.1";
        case 2:
            return "the broker refused the client id";
        case 4:
            return "the broker refused the login: bad user name or password";
        case 5:
            return "the broker refused the login: wrong user name or password, or not authorised";
        default:
            return "the broker refused the connection (code " + std::to_string(rc) + ")";
    }
}

void Check(int rc, const std::string& what) {
    if (rc != MOSQ_ERR_SUCCESS) throw std::runtime_error(what + ": " + mosquitto_strerror(rc));
}

}  // namespace

MqttPublisher::MqttPublisher(MqttSettings settings, std::function<void(std::string)> fatal)
    : settings_(std::move(settings)), fatal_(std::move(fatal)) {
    InitLibraryOnce();
    client_ = mosquitto_new(settings_.clientId.c_str(), true, this);
    if (!client_) throw std::runtime_error("cannot create an MQTT client");
    try {
        Check(mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311),
              "MQTT protocol version");
        const MqttUrl& url = settings_.url;
        if (url.user)
            Check(mosquitto_username_pw_set(client_, url.user->c_str(),
                                            url.password ? url.password->c_str() : nullptr),
                  "MQTT user name");
        if (url.tls) {
            const char* caFile = settings_.caFile ? settings_.caFile->c_str() : nullptr;
            Check(mosquitto_tls_set(client_, caFile, caFile ? nullptr : "/etc/ssl/certs", nullptr,
                                    nullptr, nullptr),
                  "TLS set-up");
        }
        Check(mosquitto_will_set(client_, settings_.statusTopic.c_str(),
                                 static_cast<int>(kOffline.size()), kOffline.data(), 1, true),
              "MQTT last will");
        // 1, 2, 4, 4 ... s: a broker that restarts is found again within seconds.
        Check(mosquitto_reconnect_delay_set(client_, 1, 4, true), "MQTT reconnect delay");

        mosquitto_connect_callback_set(client_, [](mosquitto*, void* self, int rc) {
            static_cast<MqttPublisher*>(self)->OnConnect(rc);
        });
        mosquitto_disconnect_callback_set(client_, [](mosquitto*, void* self, int) {
            static_cast<MqttPublisher*>(self)->OnDisconnect();
        });
        mosquitto_publish_callback_set(client_, [](mosquitto*, void* self, int mid) {
            static_cast<MqttPublisher*>(self)->OnPublish(mid);
        });

        const int rc = mosquitto_connect_async(client_, url.host.c_str(), url.port,
                                               settings_.keepAliveSeconds);
        // A broker that is not up yet is no error: the client thread keeps trying. A name that
        // does not resolve or a TLS set-up that fails will not get better.
        if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_ERRNO)
            throw std::runtime_error(url.Redacted() + ": " + mosquitto_strerror(rc));
        Check(mosquitto_loop_start(client_), "MQTT client thread");
    } catch (...) {
        mosquitto_destroy(client_);
        throw;
    }
    sender_ = std::thread([this] { SendLoop(); });
}

MqttPublisher::~MqttPublisher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    sender_.join();

    bool connected;
    {
        std::lock_guard lock(mutex_);
        connected = connected_;
    }
    if (connected && PublishStatus(kOffline)) {
        std::unique_lock lock(mutex_);
        settled_.wait_for(lock, std::chrono::seconds(2), [this] { return statusMids_.empty(); });
    }
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
}

bool MqttPublisher::Queue(std::string topic, std::string payload) {
    const bool first = queue_.empty();
    queue_.push_back({std::move(topic), std::move(payload)});
    while (queue_.size() > settings_.queueBound) {
        queue_.pop_front();
        ++counters_.dropped;
    }
    return first;
}

void MqttPublisher::Publish(std::string topic, std::string payload) {
    bool first;
    {
        std::lock_guard lock(mutex_);
        if (refused_) return;
        first = Queue(std::move(topic), std::move(payload));
    }
    // The sender gathers the rest of a batch by itself.
    if (first) wake_.notify_one();
}

void MqttPublisher::Publish(std::string topic,
                            const std::function<std::string(const MqttCounters&)>& payload) {
    bool first;
    {
        std::lock_guard lock(mutex_);
        if (refused_) return;
        MqttCounters c = CountersLocked();
        if (queue_.size() >= settings_.queueBound)
            ++c.dropped;
        else
            ++c.queued;
        first = Queue(std::move(topic), payload(c));
    }
    if (first) wake_.notify_one();
}

bool MqttPublisher::Drain(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return settled_.wait_for(lock, limit, [this] {
        return refused_ || (queue_.empty() && inFlight_ == 0);
    }) && !refused_;
}

MqttCounters MqttPublisher::Counters() const {
    std::lock_guard lock(mutex_);
    return CountersLocked();
}

MqttCounters MqttPublisher::CountersLocked() const {
    MqttCounters c = counters_;
    c.queued = queue_.size() + inFlight_;
    c.connected = connected_;
    return c;
}

void MqttPublisher::SendLoop() {
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return connected_ && inFlight_ < kMaxInFlight && !queue_.empty(); };
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || ready(); });
        if (stopping_) return;
        wake_.wait_for(lock, kBatch, [this] { return stopping_; });
        while (!stopping_ && ready()) HandOver(lock);
    }
}

void MqttPublisher::HandOver(std::unique_lock<std::mutex>& lock) {
    Message m = std::move(queue_.front());
    queue_.pop_front();
    ++inFlight_;
    lock.unlock();
    int mid = 0;
    const int rc =
        mosquitto_publish(client_, &mid, m.topic.c_str(), static_cast<int>(m.payload.size()),
                          m.payload.data(), settings_.qos, false);
    lock.lock();
    if (rc == MOSQ_ERR_SUCCESS) return;
    const bool lineBroke = rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST;
    if (lineBroke) connected_ = false;
    // With QoS 1 libmosquitto has queued the message before it found the line gone, and sends it
    // once it is back: it is in flight. Anything else was not taken: keep it for the next
    // connection, first in line as it was.
    if (lineBroke && settings_.qos > 0) return;
    --inFlight_;
    queue_.push_front(std::move(m));
}

void MqttPublisher::OnConnect(int rc) {
    if (rc != 0) {
        if (rc == 3) return;  // server unavailable: worth another try
        Fatal(settings_.url.Redacted() + ": " + ConnackText(rc));
        return;
    }
    PublishStatus(kOnline);
    {
        std::lock_guard lock(mutex_);
        connected_ = true;
        ++counters_.connects;
        // QoS 0 messages are not kept across a reconnect, so nothing of theirs is in flight now.
        if (settings_.qos == 0) inFlight_ = 0;
    }
    wake_.notify_all();
}

bool MqttPublisher::PublishStatus(std::string_view status) {
    // The lock is held across the call so that the acknowledgement cannot come before the mid is
    // known; libmosquitto calls back from its own thread, never from inside publish.
    std::lock_guard lock(mutex_);
    int mid = 0;
    if (mosquitto_publish(client_, &mid, settings_.statusTopic.c_str(),
                          static_cast<int>(status.size()), status.data(), 1,
                          true) != MOSQ_ERR_SUCCESS)
        return false;
    statusMids_.push_back(mid);
    return true;
}

void MqttPublisher::OnDisconnect() {
    {
        std::lock_guard lock(mutex_);
        connected_ = false;
    }
    wake_.notify_all();
}

void MqttPublisher::OnPublish(int mid) {
    bool wasFull = false;
    {
        std::lock_guard lock(mutex_);
        if (const auto it = std::find(statusMids_.begin(), statusMids_.end(), mid);
            it != statusMids_.end()) {
            statusMids_.erase(it);
        } else {
            wasFull = inFlight_ == kMaxInFlight;
            if (inFlight_ > 0) --inFlight_;
            ++counters_.published;
        }
    }
    settled_.notify_all();
    if (wasFull) wake_.notify_one();
}

void MqttPublisher::Fatal(std::string why) {
    {
        std::lock_guard lock(mutex_);
        if (refused_) return;
        refused_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    settled_.notify_all();
    // Stops the client thread's reconnecting; called from that thread, so it must not join it.
    mosquitto_disconnect(client_);
    if (fatal_) fatal_(std::move(why));
}

}  // namespace vt640::plant
