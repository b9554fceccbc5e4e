/*
 * Keeps bookmarks as one list that is loaded whole and, for a change, saved whole. Adding and
 * removing hold the store's change lock from before the load until after the save, so changes do
 * not overwrite each other; the two queries only load. Domains are compared as exact text, without
 * normalising.
 */
#include "store/bookmarks.hpp"

#include <algorithm>

#include "store/keys.hpp"

namespace nerim::store {

std::vector<Bookmark> get_bookmarks(Stores& stores) { return load(stores, BOOKMARKS_KEY); }

Saved add_bookmark(Stores& stores, std::string domain, std::string title, std::optional<std::string> favicon) {
    auto store = stores.open(StoreFile::Bookmarks);
    if (!store) return std::unexpected(store.error());
    auto lock = (*store)->lock_for_change();
    auto bookmarks = load(**store, BOOKMARKS_KEY);
    // A repeated domain succeeds without a save, and the title and favicon first stored stay as
    // they were.
    if (std::ranges::any_of(bookmarks, [&](const Bookmark& b) { return b.domain == domain; })) return {};
    bookmarks.push_back({std::move(domain), std::move(title), std::move(favicon), stores.unix_millis_now()});
    return save(**store, BOOKMARKS_KEY, bookmarks);
}

Saved remove_bookmark(Stores& stores, std::string domain) {
    auto store = stores.open(StoreFile::Bookmarks);
    if (!store) return std::unexpected(store.error());
    auto lock = (*store)->lock_for_change();
    auto bookmarks = load(**store, BOOKMARKS_KEY);
    std::erase_if(bookmarks, [&](const Bookmark& b) { return b.domain == domain; });
    return save(**store, BOOKMARKS_KEY, bookmarks);
}

bool is_bookmarked(Stores& stores, std::string domain) {
    auto bookmarks = load(stores, BOOKMARKS_KEY);
    return std::ranges::any_of(bookmarks, [&](const Bookmark& b) { return b.domain == domain; });
}

}  // namespace nerim::store
