/*
 * Works out which target path applies to a cue and which cue follows it. Both may depend on the
 * owning playlist: a cue without a path of its own asks it, and successors are looked up among its
 * items. A cue with no playlist returns its own path and has no successor.
 */
#include "show/PlayListItem.h"

#include "show/PlayList.h"

#include <climits>

namespace orx {

namespace {

// C atoi without its undefined overflow: blanks, an optional sign, digits;
// 0 without digits, and numbers too long for an int are held at its limits.
int leadingNumber(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Held one above INT_MAX so that negation can still reach INT_MIN: "-2147483648" stays
        // exact, while "2147483648" becomes INT_MAX below. Long digit runs cannot overflow either.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        value = INT_MAX;
    return static_cast<int>(value);
}

} // namespace

PlayListItem::PlayListItem(PlayList* owner) : playlist(owner) {}

PlayListItem::~PlayListItem() = default;

std::string PlayListItem::getTargetPath() const
{
    if (!target_path.empty() || !playlist)
        return target_path;
    return playlist->getTargetPath();
}

std::string PlayListItem::getNextUID() const
{
    if (!playlist)
        return {};
    const auto& items = playlist->items;
    if (type != "jump") {
        int i = -1;
        playlist->findItemByUID(uid, &i);
        if (i < 0 || static_cast<size_t>(i) + 1 >= items.size())
            return {};
        return items[static_cast<size_t>(i) + 1]->uid;
    }
    if (subtype == "cue") {
        const int n = leadingNumber(next_label);
        // Cue numbers start at 1, so "3" gives items[2]; 0, text without digits or a number past
        // the count gives no successor.
        if (n < 1 || static_cast<size_t>(n) > items.size())
            return {};
        return items[static_cast<size_t>(n) - 1]->uid;
    }
    if (subtype == "label") {
        // When several cues share the label, the first in list order wins.
        for (const auto& item : items) {
            if (item->label == next_label)
                return item->uid;
        }
    }
    return {};
}

} // namespace orx
