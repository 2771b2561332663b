/*
 * Collects the numbered file fields of a request body into one list and answers it as JSON; an
 * exception on the way is logged and becomes the error reply.
 */
#include "core/app/upload_page.h"

#include <stdexcept>
#include <string>

#include "core/app/gateway.h"
#include "core/lib/json.h"
#include "core/lib/log.h"
#include "core/lib/page_web.h"

namespace vy {

namespace {

constexpr int kUploadFields = 10;

// Throws when the body was refused (over the size limit), which the page answers.
Value uploaded_records(Web& web) {
    Value records = Value::record();
    for (int i = 0; i < kUploadFields; ++i) {
        Value record = web.post("filename" + std::to_string(i));
        // Checked after each field is asked for, so a refused body ends in the error reply, not in
        // a shorter list.
        if (web.body_refused()) throw std::runtime_error(web.message().as_text());
        // Absent fields leave no gap: with only filename0 and filename3 sent, the list has two
        // entries.
        if (record.is_present()) records.push(std::move(record));
    }
    return records;
}

}  // namespace

void files_page(Node& node, Page& page) {
    Web web = page_web(page, node);
    try {
        web.json(json_write(uploaded_records(web)));
    } catch (const std::exception& e) {
        log_error() << "files: " << e.what();
        web.json(json_write(error_reply(e.what())));
    }
}

}  // namespace vy
