// A cue object's members as the project file's parse meets them, so that
// the cue's reader can take them without the object being built: a cue
// object of the JSON library costs a map of some twenty nodes and a text
// object per member, made and freed again for each of a show's cues.
#pragma once
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orx {

class CueFields {
public:
    // The members the cue's reader looks at; any other is passed over.
    enum Key : uint8_t {
        kUid, kType, kSubtype, kLabel, kNextLabel, kMediaPath, kMediaName, kMediaDecoder, kAudioPath, kAudioName,
        kAudioDecoder, kAudioLevel, kAudioEmbedded, kWidth, kHeight, kFps, kLength, kTargetName, kTargetPath,
        kTrans, kOptions, kLoop, kOpt, kDict, kKeys,
    };
    // The members of "opt", in the order they are read.
    enum OptKey : uint8_t { kBufferSize, kFadeType, kFadeIn, kFadeOut, kOptKeys };

    // One member's value: a text on its own (most are), anything else as the
    // library's value. An object or list stands as an empty one: nothing
    // reads inside it but "opt" and "dict", which are kept apart.
    struct Value {
        bool present = false;
        bool isText = false;
        std::string text;
        nlohmann::json other;

        void setText(const std::string& v)
        {
            present = isText = true;
            text = v; // keeps the capacity from cue to cue
            if (!other.is_null())
                other = nullptr;
        }
        template <class Scalar>
        void set(Scalar&& v)
        {
            present = true;
            isText = false;
            other = std::forward<Scalar>(v);
        }
        void clear()
        {
            present = isText = false;
            other = nullptr;
        }
        // The value as the library holds it, for what only a text passes.
        nlohmann::json asJson() const { return isText ? nlohmann::json(text) : other; }
    };

    struct DictMember {
        std::string key;
        Value value;
    };

    // -1 for a key the reader does not know.
    static int keyOf(std::string_view key);
    static int optKeyOf(std::string_view key);
    static bool isKey(std::string_view key, int index);

    void clear()
    {
        for (Value& v : members)
            v.clear();
        clearOpt();
        clearDict();
    }
    void clearOpt()
    {
        optIsObject = false;
        for (Value& v : opt)
            v.clear();
    }
    void clearDict()
    {
        dictIsObject = false;
        dictSize = 0;
    }
    // A fresh member at the end of "dict"; a key met twice is added twice,
    // the later standing (as in the parsed object).
    Value& addDictMember(const std::string& key)
    {
        if (dictSize == dict.size())
            dict.emplace_back();
        DictMember& m = dict[dictSize++];
        m.key = key;
        m.value.clear();
        return m.value;
    }

    Value members[kKeys];
    // "opt" as an object, its members; as anything else, `members[kOpt]`.
    bool optIsObject = false;
    Value opt[kOptKeys];
    // "dict" as an object, its members in file order (the first `dictSize`).
    bool dictIsObject = false;
    std::vector<DictMember> dict;
    size_t dictSize = 0;
};

} // namespace orx
