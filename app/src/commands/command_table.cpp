// The 47 commands of the shell page, one line each. A line whose body is `not_built` belongs to a
// part of the browser that is not in this build yet: its arguments are read as they will be, and
// the call is answered "<name> is not available in this build".
#include "commands/shell_commands.hpp"
#include "commands/table.hpp"
#include "diagnostics/logs_folder.hpp"
#include "store/agent_manifest.hpp"
#include "store/records.hpp"

namespace nerim::commands {
const CommandTable& command_table() {
    static const CommandTable table{
        // The shell's own.
        command("collect_diagnostics", Sync, arg<JsonValue>("clientInfo"), not_built),
        command("ensure_window_visible", Sync, not_built),
        command("gateway_port", Sync, gateway_port),
        command("open_logs_folder", Sync, diagnostics::open_logs_folder),
        command("take_pending_markdown_file", Sync, take_pending_markdown_file),
        command("toggle_devtools", Sync, toggle_devtools),
        // Browser data.
        command("add_bookmark", Sync, arg<Text>("domain"), arg<Text>("title"), arg<OptText>("favicon"), not_built),
        command("get_bookmarks", Sync, not_built),
        command("is_bookmarked", Sync, arg<Text>("domain"), not_built),
        command("remove_bookmark", Sync, arg<Text>("domain"), not_built),
        command("clear_history", Sync, not_built),
        command("delete_history_domain", Sync, arg<Text>("domain"), not_built),
        command("delete_history_entry", Sync, arg<Text>("domain"), arg<Text>("path"), not_built),
        command("get_frequent_visited", Sync, not_built),
        command("get_history", Sync, arg<OptUnsigned>("limit"), not_built),
        command("hide_from_recent", Sync, arg<Text>("domain"), arg<Text>("path"), not_built),
        command("search_history", Sync, arg<Text>("query"), arg<OptUnsigned>("limit"), not_built),
        command("get_session", Sync, not_built),
        command("save_session", Sync, arg<Records<store::SessionTab>>("tabs"), not_built),
        command("get_window_state", Sync, not_built),
        command("save_window_state", Sync, arg<Record<store::WindowState>>("state"), not_built),
        command("get_side_panel", Sync, not_built),
        command("save_side_panel", Sync, arg<Record<store::SidePanelState>>("state"), not_built),
        command("get_installed_agents", Sync, not_built),
        command("install_agent", Sync, arg<Text>("name"), arg<Record<store::AgentManifest>>("manifest"), arg<OptText>("system"), not_built),
        command("is_agent_installed", Sync, arg<Text>("name"), not_built),
        command("refresh_agent_snapshot", Sync, arg<Text>("name"), arg<Record<store::AgentManifest>>("manifest"), arg<OptText>("system"), not_built),
        command("touch_agent", Sync, arg<Text>("name"), not_built),
        command("uninstall_agent", Sync, arg<Text>("name"), not_built),
        // Content webviews, navigation and Markdown files.
        command("create_content_webview", Async, arg<U32>("tabId"), not_built),
        command("destroy_content_webview", Async, arg<U32>("tabId"), not_built),
        command("find_in_content_webview", Async, arg<U32>("tabId"), arg<Text>("text"), arg<Boolean>("forward"), not_built),
        command("get_content_context", Async, arg<U32>("tabId"), not_built),
        command("navigate_content_webview", Async, arg<U32>("tabId"), arg<Text>("url"), not_built),
        command("resize_content_webview", Async, arg<U32>("tabId"), arg<Number>("x"), arg<Number>("y"), arg<Number>("width"), arg<Number>("height"), not_built),
        command("show_content_webview", Async, arg<U32>("tabId"), arg<Boolean>("visible"), arg<Number>("x"), arg<Number>("y"), arg<Number>("width"), arg<Number>("height"), not_built),
        command("clear_domain_cache", Async, arg<Text>("domain"), not_built),
        command("fetch_direct", Async, arg<Text>("protocol"), arg<Text>("cid"), arg<Text>("path"), not_built),
        command("navigate_to_domain", Async, arg<Text>("domain"), arg<Text>("path"), not_built),
        command("read_markdown_file", Async, arg<Text>("path"), not_built),
        command("write_markdown_file", Async, arg<Text>("path"), arg<Text>("content"), not_built),
        // Agents.
        command("agent_a2a_card", Async, arg<Text>("url"), not_built),
        command("agent_a2a_send", Async, arg<Text>("url"), arg<Text>("text"), arg<OptText>("skillId"), not_built),
        command("agent_mcp_call_tool", Async, arg<Text>("url"), arg<Text>("name"), arg<JsonValue>("arguments"), not_built),
        command("agent_mcp_list_tools", Async, arg<Text>("url"), not_built),
        command("agent_mcp_reset_session", Sync, arg<Text>("url"), agent_mcp_reset_session),
        command("resolve_agent_card", Async, arg<Text>("domain"), arg<Boolean>("force"), not_built),
    };
    return table;
}

}  // namespace nerim::commands
