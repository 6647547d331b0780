// A JACK client of the test's own that listens to every output port of the
// server's other clients (the player's, as they come and go) on one input,
// and measures, cycle by cycle, how loud each of a few test tones is in it.
#pragma once
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace playertest {

class JackMeter {
public:
    // `tones` in Hz; `server` the JACK server's name.
    JackMeter(const std::string& server, std::vector<double> tones) : tones_(std::move(tones)), levels_(tones_.size())
    {
        jack_status_t status{};
        client_ = jack_client_open("orx-meter", jack_options_t(JackNoStartServer | JackServerName), &status,
                                   server.c_str());
        if (!client_)
            return;
        rate_ = jack_get_sample_rate(client_);
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &JackMeter::process, this);
        if (!in_ || jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
            return;
        }
        connector_ = std::thread([this] {
            while (!stopping_) {
                connectAll();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~JackMeter()
    {
        stopping_ = true;
        if (connector_.joinable())
            connector_.join();
        if (client_)
            jack_client_close(client_);
    }
    JackMeter(const JackMeter&) = delete;
    JackMeter& operator=(const JackMeter&) = delete;

    bool open() const { return client_ != nullptr; }

    // The amplitude of tone `k` in the last cycle (a full-scale sine is 1).
    double level(size_t k) const { return levels_[k].load(); }

    // Whether tone `k` is heard, and no other tone, for `hold` seconds in a
    // row within `seconds`.
    bool hearsOnly(size_t k, double seconds, double hold = 0.5) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        std::chrono::steady_clock::time_point since{};
        while (std::chrono::steady_clock::now() < end) {
            bool alone = level(k) > kHeard;
            for (size_t j = 0; j < tones_.size(); ++j)
                alone = alone && (j == k || level(j) < kHeard);
            const auto now = std::chrono::steady_clock::now();
            if (!alone)
                since = {};
            else if (since == std::chrono::steady_clock::time_point{})
                since = now;
            else if (now - since >= std::chrono::duration<double>(hold))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // From now on, keeps tone `k`'s level of each cycle, for at most
    // `cycles` cycles.
    void record(size_t k, size_t cycles)
    {
        recording_ = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // a cycle under way ends
        trace_.assign(cycles, 0.0);
        traced_ = 0;
        recording_ = int(k);
    }
    // The levels kept since `record`; the keeping stops.
    std::vector<double> recorded()
    {
        recording_ = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return std::vector<double>(trace_.begin(), trace_.begin() + std::ptrdiff_t(traced_.load()));
    }
    double cycleSeconds() const { return double(cycle_.load()) / double(rate_); }

    // The output ports of the server's clients but the meter and the server.
    std::vector<std::string> othersPorts() const
    {
        std::vector<std::string> out;
        const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        for (const char** p = ports; p && *p; ++p)
            if (std::strncmp(*p, "orx-meter:", 10) != 0 && std::strncmp(*p, "system:", 7) != 0)
                out.emplace_back(*p);
        jack_free(ports);
        return out;
    }

    static constexpr double kHeard = 0.02;

private:
    void connectAll()
    {
        for (const std::string& port : othersPorts())
            jack_connect(client_, port.c_str(), "orx-meter:in"); // EEXIST once connected
    }

    static int process(jack_nframes_t n, void* arg)
    {
        auto* self = static_cast<JackMeter*>(arg);
        const auto* in = static_cast<const float*>(jack_port_get_buffer(self->in_, n));
        // Goertzel's filter per tone over the cycle.
        for (size_t k = 0; k < self->tones_.size(); ++k) {
            const double w = 2.0 * M_PI * self->tones_[k] / double(self->rate_);
            const double c = 2.0 * std::cos(w);
            double s1 = 0, s2 = 0;
            for (jack_nframes_t i = 0; i < n; ++i) {
                const double s0 = in[i] + c * s1 - s2;
                s2 = s1;
                s1 = s0;
            }
            const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
            self->levels_[k].store(2.0 * std::sqrt(std::max(power, 0.0)) / double(n));
        }
        self->cycle_ = n;
        if (const int k = self->recording_; k >= 0 && self->traced_ < self->trace_.size()) {
            self->trace_[self->traced_] = self->levels_[size_t(k)].load();
            ++self->traced_;
        }
        return 0;
    }

    std::vector<double> tones_;
    std::vector<std::atomic<double>> levels_;
    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    jack_nframes_t rate_ = 48000;
    std::atomic<bool> stopping_{false};
    std::atomic<int> recording_{-1};
    std::vector<double> trace_;
    std::atomic<size_t> traced_{0};
    std::atomic<jack_nframes_t> cycle_{0};
    std::thread connector_;
};

} // namespace playertest
