/*
 * Parses one OSC packet into a flat list of messages with typed getters, and wraps a UDP listener
 * that passes the parsed datagrams to a user callback. A read copies the packet first, then
 * gathers the messages the walker reports, with terminated copies of their text under the same
 * message index. The getters check their indices and fall back to zero, an empty string or null.
 * Each read drops the previous contents, so pointers from the getters last only until then.
 */
#include "tbx_64/CtbxOSC.h"
#include "KitFail.h"

#include "orx/net/Osc.h"

#include <cstring>
#include <string>
#include <vector>

namespace osc = orx::net::osc;

namespace {
using tbx64_internal::kFail;
}

// The messages keep views into `bytes`, which the set owns.
struct CtbxOSC_Bundle::Impl {
    std::vector<uint8_t> bytes;
    std::vector<osc::Message> messages;
    // Addresses, tags and strings, terminated, in message/argument order.
    std::vector<std::string> addr, fmt;
    std::vector<std::vector<std::string>> text;
    bool bundle = false;

    // The range check behind the typed getters: a bad message or argument index gives null, which
    // they turn into their defaults.
    const osc::Arg* arg(int m, int a) const
    {
        if (m < 0 || m >= static_cast<int>(messages.size()))
            return nullptr;
        const auto& args = messages[static_cast<size_t>(m)].args;
        return a >= 0 && a < static_cast<int>(args.size()) ? &args[static_cast<size_t>(a)] : nullptr;
    }
};

CtbxOSC_Bundle::CtbxOSC_Bundle() : impl_(std::make_unique<Impl>()) {}
CtbxOSC_Bundle::~CtbxOSC_Bundle() = default;

int CtbxOSC_Bundle::Read(const void* data, int size)
{
    Impl& s = *impl_;
    s.messages.clear();
    s.addr.clear();
    s.fmt.clear();
    s.text.clear();
    // The copy comes before the walk because the messages point into it. Null data, or a size of
    // zero or less, leaves it empty.
    s.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + (data && size > 0 ? size : 0));
    s.bundle = osc::isBundle(s.bytes.data(), s.bytes.size());
    if (s.bytes.empty())
        return 1;
    // Messages the walker reports stay in the set even when its result is not 0.
    int bad = osc::walkPacket(s.bytes.data(), s.bytes.size(), [&](const osc::Message& m) {
        s.messages.push_back(m);
        s.addr.emplace_back(m.address);
        s.fmt.emplace_back(m.tags);
        auto& t = s.text.emplace_back();
        for (const osc::Arg& a : m.args)
            t.emplace_back(a.text);
    });
    return bad;
}

int CtbxOSC_Bundle::IsBundle() const
{
    return impl_->bundle ? 1 : 0;
}

int CtbxOSC_Bundle::GetCount() const
{
    return static_cast<int>(impl_->messages.size());
}

const char* CtbxOSC_Bundle::GetAddr(int msg) const
{
    return msg >= 0 && msg < GetCount() ? impl_->addr[static_cast<size_t>(msg)].c_str() : "";
}

const char* CtbxOSC_Bundle::GetFmt(int msg) const
{
    return msg >= 0 && msg < GetCount() ? impl_->fmt[static_cast<size_t>(msg)].c_str() : "";
}

int CtbxOSC_Bundle::GetArgCount(int msg) const
{
    return msg >= 0 && msg < GetCount() ? static_cast<int>(impl_->messages[static_cast<size_t>(msg)].args.size()) : 0;
}

int CtbxOSC_Bundle::IsAddr(int msg, const char* address) const
{
    return address && msg >= 0 && msg < GetCount() && std::strcmp(GetAddr(msg), address) == 0 ? 1 : 0;
}

int CtbxOSC_Bundle::IsFmt(int msg, const char* tags) const
{
    return tags && msg >= 0 && msg < GetCount() && std::strcmp(GetFmt(msg), tags) == 0 ? 1 : 0;
}

char CtbxOSC_Bundle::GetType(int msg, int arg) const
{
    const osc::Arg* a = impl_->arg(msg, arg);
    return a ? a->tag : 0;
}

int32_t CtbxOSC_Bundle::GetInt(int msg, int arg) const
{
    const osc::Arg* a = impl_->arg(msg, arg);
    int32_t v = 0;
    // A failed conversion gives 0, just like a missing argument or a real 0; GetType helps to tell
    // them apart.
    return a && osc::argToInt(*a, v) ? v : 0;
}

float CtbxOSC_Bundle::GetFloat(int msg, int arg) const
{
    const osc::Arg* a = impl_->arg(msg, arg);
    if (!a)
        return 0.0f;
    // Only 'f' and 'i' give a value here; other tags give 0.
    if (a->tag == 'f')
        return a->f;
    return a->tag == 'i' ? static_cast<float>(a->i) : 0.0f;
}

const char* CtbxOSC_Bundle::GetString(int msg, int arg) const
{
    const osc::Arg* a = impl_->arg(msg, arg);
    if (!a || a->tag != 's')
        return "";
    // The argument index fits because Read stores a text for each argument, whatever its tag.
    return impl_->text[static_cast<size_t>(msg)][static_cast<size_t>(arg)].c_str();
}

const void* CtbxOSC_Bundle::GetBlob(int msg, int arg, int* size) const
{
    const osc::Arg* a = impl_->arg(msg, arg);
    bool blob = a && a->tag == 'b';
    // Written on a miss too, so the caller need not preset it.
    if (size)
        *size = blob ? static_cast<int>(a->blobSize) : 0;
    return blob ? a->blob : nullptr;
}

int CtbxOSC_Instance::Create(const char* address, int port, int flag)
{
    // A failure result here just means that nothing was open.
    Destroy();
    std::snprintf(net_.host, sizeof net_.host, "%s", address ? address : "");
    // Both are set before the listener starts, since netCallback finds this object through the
    // owner.
    net_.callback = &CtbxOSC_Instance::netCallback;
    net_.owner = this;
    if (listener_.Create(&net_, port, flag, -1, 0) != 0)
        return kFail;
    created_ = 1;
    return 0;
}

int CtbxOSC_Instance::Destroy()
{
    if (!created_)
        return kFail;
    listener_.Destroy();
    created_ = 0;
    return 0;
}

int CtbxOSC_Instance::netCallback(CstxNetInstance* inst, uint32_t msg, uint32_t, uint32_t, uint32_t length, uint32_t,
                                  void*, void* data, void*, void* sender)
{
    auto* self = static_cast<CtbxOSC_Instance*>(inst->owner);
    if (!self || msg != kCstxNet_MSG_UDP_DATAGRAM || !data)
        return 0;
    // The set lives in this call only, so the user callback must copy what it wants to keep.
    CtbxOSC_Bundle set;
    // A bad datagram counts once, and the messages it did yield still go out below.
    if (set.Read(data, static_cast<int>(length)) != 0)
        ++self->malformed;
    if (auto* from = static_cast<CstxNetAddr*>(sender)) {
        stxNet_AddrToText(set.senderAddr, from->ip);
        set.senderPort = from->port;
    }
    // 2 marks a bundle and 1 a single message; a datagram without messages is not reported.
    if (self->callback && set.GetCount() > 0)
        self->callback(self, &set, set.IsBundle() ? 2 : 1, self->user);
    return 0;
}
