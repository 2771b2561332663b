#include "core/app/dispatch.h"

#include "accounts/credential_binding.h"
#include "accounts/login.h"
#include "accounts/logout.h"
#include "accounts/invitation_followup.h"
#include "accounts/invitations.h"
#include "accounts/pending_invitations.h"
#include "accounts/register_codes.h"
#include "accounts/user_import.h"
#include "accounts/wechat_share.h"
#include "core/lib/function_table.h"
#include "core/lib/push.h"
#include "core/lib/tabletext.h"
#include "core/modules/files.h"
#include "core/modules/param.h"
#include "core/modules/report.h"
#include "core/modules/typelist.h"
#include "core/modules/url.h"
#include "dapp/generic_search.h"
#include "dapp/toolbar.h"
#include "ledger/money_recharge.h"
#include "ledger/points.h"
#include "ledger/token_wallets.h"
#include "messaging/back_office.h"
#include "messaging/badges.h"
#include "messaging/call_signals.h"
#include "messaging/contacts.h"
#include "messaging/conversations.h"
#include "messaging/linkops.h"
#include "messaging/notices.h"
#include "messaging/receipts.h"
#include "messaging/replies.h"
#include "messaging/room_send.h"
#include "messaging/send.h"
#include "messaging/square.h"
#include "messaging/strangers.h"
#include "org/contact_square.h"
#include "org/picker.h"
#include "sync/structure.h"

namespace vy {

namespace {

// Rows whose module is not built yet answer with an error reply, which is distinct from a
// name that no row has.
Value not_built(Call& call) { throw NotBuilt(call.op); }

// A phone push from a client reaches only a user the client shares a conversation with.
template <Operation push>
Value push_to_contact(Call& call) {
    if (!may_reach_user(call)) return permission_denied();
    return push(call);
}

// A download report raises the message's status through messaging.
Value setloadfilestatus(Call& call) { return setloadfilestatus_with(call, raise_file_status); }

// The registration module has no mailbox-by-invitation lookup behind this row.
Value reg_getmail_unavailable(Call& call) { throw std::runtime_error(call.op + " has no operation behind it"); }

}  // namespace

const OperationTable& dispatch_table() {
    static const OperationTable table = {
        // Node core: stored reports
        {"report_set", report_set},
        {"report_getlist", report_getlist},
        {"report_get", report_get},
        {"report_exec", report_exec},
        // Node core: system parameters
        {"getparameter", getparameter},
        {"setparameter", setparameter},
        {"getparameterlist", getparameterlist},
        // Node core: catalogue lists
        {"getglisttype", getglisttype},
        {"getmodfun", getmodfun},
        {"getstyle", getstyle},
        {"getoperation", getoperation},
        {"getbasedapp", getbasedapp},
        // Node core: file download by code
        {"getfile", getfile},
        {"setloadfilestatus", setloadfilestatus},
        // Node core: short URLs
        {"setshorturl", setshorturl},
        {"editshorturl", editshorturl},
        {"delshorturl", delshorturl},
        {"getshorturl", getshorturl},
        {"listshorturl", listshorturl},
        // Node core: mobile push
        {"xiaomipush", push_to_contact<xiaomipush>},
        {"jiguangpush", push_to_contact<jiguangpush>},
        // Accounts: login and logout
        {"loginfortype", loginfortype},
        {"logoutfortype", logoutfortype},
        // Accounts: invitations
        {"reg_inviuser", reg_inviuser},
        // Accounts: verification codes
        {"reg_sendmailforcode", reg_sendmailforcode},
        {"reg_sendsms", reg_sendsms},
        // Accounts: scan-code and pending invitations
        {"reg_getprocess", reg_getprocess},
        {"reg_getmailorsphone", reg_getmailorsphone},
        {"reg_getsqrcode", reg_getsqrcode},
        {"reg_setqrprocess", reg_setqrprocess},
        // Accounts: invitation follow-up
        {"reg_invireg", reg_invireg},
        {"reg_checkuser", reg_checkuser},
        {"reg_getbatchlist", reg_getbatchlist},
        {"reg_getbatchapply", reg_getbatchapply},
        // Accounts: credential binding
        {"reg_bindingmail", reg_bindingmail},
        {"reg_savewxtmp", reg_savewxtmp},
        {"reg_changephone", reg_changephone},
        {"reg_bindingidentitycard", reg_bindingidentitycard},
        // Accounts: bulk user import
        {"reg_userimport", admins_only<reg_userimport>},
        {"reg_createimport", admins_only<reg_createimport>},
        // Accounts: registration module; the mailbox-by-invitation lookup has no operation
        {"reg_getmail", reg_getmail_unavailable},
        // Accounts: WeChat share signature
        {"wxshare", wxshare},
        // Messaging: direct messages
        {"msg_send", msg_send},
        // Messaging: receipts and recall
        {"msg_cancel", msg_cancel},
        {"roommsg_cancel", roommsg_cancel},
        {"msg_ischain", msg_ischain},
        {"roommsg_ischain", roommsg_ischain},
        // Messaging: room messages
        {"msg_room", msg_room},
        {"msg_clearroomunread", msg_clearroomunread},
        {"msg_getroommsg", msg_getroommsg},
        // Messaging: replies, quick replies, cards, file status
        {"extmsgget", extmsgget_request},
        {"getmsgreplylist", getmsgreplylist},
        {"get_file_status", get_file_status},
        {"quickreply_set", quickreply_set},
        {"quickreply_get", quickreply_get},
        // Messaging: history and conversation list
        {"msg_getdisuser", msg_getdisuser},
        {"msg_getoffline", msg_getoffline},
        {"msg_clearunread", msg_clearunread},
        // Messaging: notices and back-office lists
        {"msg_getnotice", msg_getnotice},
        {"getmsglistforback", admins_only<getmsglistforback, permission_denied_code>},
        {"delmsg", admins_only<delmsg>},
        {"delmsglistforback", admins_only<delmsglistforback>},
        {"getmsginfolistforback", admins_only<getmsginfolistforback>},
        // Messaging: call and remote-control signalling (each a row of the signal table)
        {"msg_video", call_signal},
        {"msg_videoclose", call_signal},
        {"msg_videoclose1", call_signal},
        {"msg_videoclose2", call_signal},
        {"msg_audio", call_signal},
        {"msg_audioclose", call_signal},
        {"msg_audioclose1", call_signal},
        {"msg_audioclose2", call_signal},
        {"msg_group_audio", call_signal},
        {"msg_group_audioclose", call_signal},
        {"msg_group_audiorefused", call_signal},
        {"msg_group_audiojoin", call_signal},
        {"msg_group_video", call_signal},
        {"msg_group_videoclose", call_signal},
        {"msg_group_videorefused", call_signal},
        {"msg_group_videojoin", call_signal},
        {"msg_control_request", call_signal},
        {"msg_control_agreed", call_signal},
        {"msg_control_refused", call_signal},
        {"msg_control_quit", call_signal},
        {"msg_control_initiate", call_signal},
        {"msg_control_agreed1", call_signal},
        {"msg_control_refused1", call_signal},
        // Messaging: square, strangers and badges
        {"msg_getofflineforsquare", msg_getofflineforsquare},
        {"msg_clearunreadall", msg_clearunreadall},
        {"msg_getstrangerlist", msg_getstrangerlist},
        {"msg_clearstrangermsg", msg_clearstrangermsg},
        {"msg_getapplyunreads", msg_getapplyunreads},
        {"msg_clearapplyunreads", msg_clearapplyunreads},
        // Messaging: discovery, link and test operations
        {"msg_tcptest", msg_tcptest},
        {"msg_udpdeviceconnect", msg_udpdeviceconnect},
        {"msg_udptest", msg_udptest},
        {"msg_mailtest", msg_mailtest},
        {"msg_getuuid", msg_getuuid},
        {"msg_userwebsocketregister", msg_userwebsocketregister},
        {"msg_ws_sendmsg", msg_ws_sendmsg},
        {"msg_sendspace", msg_sendspace},
        // Organisations and directory
        {"userlist_get", userlist_get},
        {"range_get", range_get},
        {"userlist_square", userlist_square},
        {"userlist_getusermangerrange", userlist_getusermangerrange},
        {"checkalltdept", checkalltdept},
        {"getorgpurview", getorgpurview},
        // Dapp platform: toolbars
        {"toolbar_getlist", toolbar_getlist},
        {"toolbar_set", admins_only<toolbar_set>},
        // Dapp platform: comments
        {"comments_set", not_built},
        {"comments_getlist", not_built},
        // Dapp platform: item extension (userlist_getconstraint answers extension_getconstraint)
        {"extension_constraint", not_built},
        {"userlist_getconstraint", not_built},
        {"extension_readcount", not_built},
        {"extension_examine", not_built},
        {"extension_dapplastreadtime", not_built},
        // Dapp platform: favourites and access history
        {"favorites_set", not_built},
        {"favorites_get", not_built},
        {"accesshistory_set", not_built},
        {"accesshistory_get", not_built},
        // Dapp platform: generic search
        {"generic_srh", generic_srh},
        // Points and token ledger: points
        {"integral_recharge", admins_only<integral_recharge>},
        {"integral_transfer", integral_transfer},
        {"integral_getintegralforvyid", integral_getintegralforvyid},
        {"integral_getintegrallistforvyid", integral_getintegrallistforvyid},
        {"integral_wechatmoney", integral_wechatmoney},
        {"integral_transferapply", integral_transferapply},
        {"integral_wmoneystatus", integral_wmoneystatus},
        {"integral_searchopenid", integral_searchopenid},
        // Points and token ledger: chain client
        {"getchainaccount", getchainaccount},
        {"chainPayment", chainPayment},
        {"integraltochainamount", integraltochainamount},
        {"getchainmessage", getchainmessage},
        {"getchainroommessage", getchainroommessage},
        {"getchaintx_history", getchaintx_history},
        {"getchaingetaccount_tx", getchaingetaccount_tx},
        {"chainpaymentforvyid", chainpaymentforvyid},
        {"getchainmain", getchainmain},
        // Schema tools
        {"dbsql_getstructure", admins_only<dbsql_getstructure>},
        {"dbsql_loadstructurefromfile", admins_only<dbsql_loadstructurefromfile>},
        {"dbsql_checkstructurefromfile", admins_only<dbsql_checkstructurefromfile>},
    };
    return table;
}

Value funindex(Call& call) {
    const auto& table = dispatch_table();
    auto row = table.find(call.op);
    Value result = row == table.end() ? Value::record() : row->second(call);
    if (!result.is_record()) throw std::runtime_error("operation " + call.op + " returned no record");
    result.set("cmd", "fun");
    result.set("op", call.op);
    return result;
}

bool parse(Node& node, const Value& link, const Value& message, const LinkSender& send) {
    if (message["cmd"] != Value("fun")) return false;
    std::string op = message["op"].as_text();
    auto row = dispatch_table().find(op);
    if (row == dispatch_table().end()) return true;
    Call call{node, Road::NodeProtocol, "fun", op, message, nullptr, &link, nullptr};
    Value result = row->second(call);
    if (result.is_present()) send(link["cid"].as_integer(), tabletext_write(funindex_result_frame("fun", op, result, message)));
    return true;
}

}  // namespace vy
