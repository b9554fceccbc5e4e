// The 48 commands of the shell page, one line each.

#include "commands/agent_commands.hpp"
#include "commands/navigation_commands.hpp"
#include "commands/shell_commands.hpp"
#include "commands/table.hpp"
#include "content/markdown_files.hpp"
#include "content_webviews/content_webviews.hpp"
#include "diagnostics/logs_folder.hpp"
#include "diagnostics/report.hpp"
#include "store/agent_manifest.hpp"
#include "store/agents.hpp"
#include "store/bookmarks.hpp"
#include "store/history.hpp"
#include "store/records.hpp"
#include "store/session.hpp"
#include "window_placement/placement.hpp"

namespace nerim::commands {

// Joins the command names the page may call to the C++ bodies that serve them, with the keys and
// readers of their arguments and the mode they run in. `invoke_handler` passes a call to
// `dispatch` on this table, which looks the name up and either runs a Sync body at once on the
// calling thread or spawns a task for an Async one. Arguments are read from the payload before the
// body is entered, so a bad one rejects the call and the body never runs. Store bodies go through
// `store::on_app_stores`, while the others take the application handle or state straight from the
// shell when their signature asks for them.
const CommandTable& command_table() {
    // Built on the first call and shared from then on. Arguments reach a body by position, so a
    // line's order must match the body's parameters: swapping two `Text` entries such as "domain"
    // and "path" still compiles but hands over the wrong values. Keys must match the page's
    // spelling exactly. For `add_bookmark`, {"domain":"a.b","title":"T"} gives the body "a.b", "T"
    // and an empty favicon, whereas leaving out "title" rejects with "invalid args `title` for
    // command `add_bookmark`: command add_bookmark missing required key title". A `JsonValue`
    // argument may be null but must be present. Lookup takes the first matching name, so a
    // repeated name would never be reached.
    static const CommandTable table{
        // The shell's own.
        command("collect_diagnostics", Sync, arg<JsonValue>("clientInfo"), diagnostics::collect_diagnostics),
        command("ensure_window_visible", Sync, window_placement::ensure_window_visible),
        command("gateway_port", Sync, gateway_port),
        command("open_logs_folder", Async, diagnostics::open_logs_folder),
        command("take_pending_markdown_file", Sync, take_pending_markdown_file),
        command("toggle_devtools", Sync, toggle_devtools),
        // Browser data.
        command("add_bookmark", Sync, arg<Text>("domain"), arg<Text>("title"), arg<OptText>("favicon"),
                store::on_app_stores(store::add_bookmark)),
        command("get_bookmarks", Sync, store::on_app_stores(store::get_bookmarks)),
        command("is_bookmarked", Sync, arg<Text>("domain"), store::on_app_stores(store::is_bookmarked)),
        command("remove_bookmark", Sync, arg<Text>("domain"), store::on_app_stores(store::remove_bookmark)),
        command("clear_history", Sync, store::on_app_stores(store::clear_history)),
        command("delete_history_domain", Sync, arg<Text>("domain"), store::on_app_stores(store::delete_history_domain)),
        command("delete_history_entry", Sync, arg<Text>("domain"), arg<Text>("path"),
                store::on_app_stores(store::delete_history_entry)),
        command("get_frequent_visited", Sync, store::on_app_stores(store::get_frequent_visited)),
        command("get_history", Sync, arg<OptUnsigned>("limit"), store::on_app_stores(store::get_history)),
        command("hide_from_recent", Sync, arg<Text>("domain"), arg<Text>("path"),
                store::on_app_stores(store::hide_from_recent)),
        command("search_history", Sync, arg<Text>("query"), arg<OptUnsigned>("limit"),
                store::on_app_stores(store::search_history)),
        command("get_session", Sync, store::on_app_stores(store::get_session)),
        command("save_session", Sync, arg<Records<store::SessionTab>>("tabs"),
                store::on_app_stores(store::save_session)),
        command("get_window_state", Sync, store::on_app_stores(store::get_window_state)),
        command("save_window_state", Sync, arg<Record<store::WindowState>>("state"),
                store::on_app_stores(store::save_window_state)),
        command("get_side_panel", Sync, store::on_app_stores(store::get_side_panel)),
        command("save_side_panel", Sync, arg<Record<store::SidePanelState>>("state"),
                store::on_app_stores(store::save_side_panel)),
        command("get_installed_agents", Sync, store::on_app_stores(store::get_installed_agents)),
        command("install_agent", Sync, arg<Text>("name"), arg<Record<store::AgentManifest>>("manifest"),
                arg<OptText>("system"), store::on_app_stores(store::install_agent)),
        command("is_agent_installed", Sync, arg<Text>("name"), store::on_app_stores(store::is_agent_installed)),
        command("refresh_agent_snapshot", Sync, arg<Text>("name"), arg<Record<store::AgentManifest>>("manifest"),
                arg<OptText>("system"), store::on_app_stores(store::refresh_agent_snapshot)),
        command("touch_agent", Sync, arg<Text>("name"), store::on_app_stores(store::touch_agent)),
        command("uninstall_agent", Sync, arg<Text>("name"), store::on_app_stores(store::uninstall_agent)),
        // Content webviews, navigation and Markdown files.
        command("create_content_webview", Sync, arg<U32>("tabId"), content_webviews::create_content_webview),
        command("destroy_content_webview", Sync, arg<U32>("tabId"), content_webviews::destroy_content_webview),
        command("focus_content_webview", Sync, arg<U32>("tabId"), content_webviews::focus_content_webview),
        command("find_in_content_webview", Async, arg<U32>("tabId"), arg<Text>("text"), arg<Boolean>("forward"),
                content_webviews::find_in_content_webview),
        command("get_content_context", Async, arg<U32>("tabId"), content_webviews::get_content_context),
        command("navigate_content_webview", Sync, arg<U32>("tabId"), arg<Text>("url"),
                content_webviews::navigate_content_webview),
        command("resize_content_webview", Sync, arg<U32>("tabId"), arg<Number>("x"), arg<Number>("y"),
                arg<Number>("width"), arg<Number>("height"), content_webviews::resize_content_webview),
        command("show_content_webview", Sync, arg<U32>("tabId"), arg<Boolean>("visible"), arg<Number>("x"),
                arg<Number>("y"), arg<Number>("width"), arg<Number>("height"), content_webviews::show_content_webview),
        command("clear_domain_cache", Async, arg<Text>("domain"), clear_domain_cache),
        command("fetch_direct", Async, arg<Text>("protocol"), arg<Text>("cid"), arg<Text>("path"), fetch_direct),
        command("navigate_to_domain", Async, arg<Text>("domain"), arg<Text>("path"), navigate_to_domain),
        command("read_markdown_file", Async, arg<Text>("path"), content::markdown_files::read_markdown_file),
        command("write_markdown_file", Async, arg<Text>("path"), arg<Text>("content"),
                content::markdown_files::write_markdown_file),
        command("read_markdown_image", Async, arg<Text>("document"), arg<Text>("source"),
                content::markdown_files::read_markdown_image),
        // Agents.
        command("agent_a2a_card", Async, arg<Text>("url"), agent_a2a_card),
        command("agent_a2a_send", Async, arg<Text>("url"), arg<Text>("text"), arg<OptText>("skillId"), agent_a2a_send),
        command("agent_mcp_call_tool", Async, arg<Text>("url"), arg<Text>("name"), arg<JsonValue>("arguments"),
                agent_mcp_call_tool),
        command("agent_mcp_list_tools", Async, arg<Text>("url"), agent_mcp_list_tools),
        command("agent_mcp_reset_session", Sync, arg<Text>("url"), agent_mcp_reset_session),
        command("resolve_agent_card", Async, arg<Text>("domain"), arg<Boolean>("force"), resolve_agent_card),
    };
    // The reference stays good after the call because the table is static, and pointers from
    // `find` stay good because the table is const. The mode on a line decides the thread: a Sync
    // body holds up the main thread until it returns, an Async body that returns a task is awaited
    // on the runtime, and any other Async body runs on the worker pool. Changing Sync to Async
    // therefore changes which thread touches the state, and lets later calls be answered first.
    // Async answers, argument rejections included, are posted back to the main thread.
    return table;
}

}  // namespace nerim::commands
