// Bookmarks: at most one per domain text, in the order added, kept in "bookmarks.json".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/records.hpp"
#include "store/store.hpp"

namespace nerim::store {

std::vector<Bookmark> get_bookmarks(Stores& stores);
// Appends the bookmark unless the exact domain is bookmarked already (then nothing changes).
Saved add_bookmark(Stores& stores, std::string domain, std::string title, std::optional<std::string> favicon);
// Removes every bookmark of the exact domain; saves also when there was none.
Saved remove_bookmark(Stores& stores, std::string domain);
bool is_bookmarked(Stores& stores, std::string domain);

}  // namespace nerim::store
