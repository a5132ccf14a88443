// What every page behind the login shares: the document around it, the
// reply for a question the database refused, and the small pieces of
// tables and values the pages are made of.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/html.h"
#include "console/page.h"
#include "storage_db/db_row.h"

namespace quilmor::console {

// The whole document: the head (title, the console's stylesheet and
// script), the navigation, the account and its logout form, then `main`.
Reply html_page(const PageRequest& request, std::string_view title,
                const Markup& main);

// The reply for a query that failed: 403 "Su cuenta no tiene permiso..."
// when the database refused the account a right, 500 otherwise. The
// database's own text stays out of the page.
Reply query_failed(const PageRequest& request, std::string_view title);

// 303 to `back` (a path of this console with its query, else the panel)
// carrying `notice` for the page that follows: the answer of an action.
Reply see_other(std::string_view back, std::string notice);

// 403 for an action the database refused the account: "Su cuenta no tiene
// permiso para hacer este cambio...".
Reply action_refused(const PageRequest& request, std::string_view title);

// Writes the session's CSV export (`detail`: the file and what it holds)
// into the audit trail; false when the database did not take it, and the
// export is then not sent.
bool record_export(const PageRequest& request, std::string detail);

// 404 with a short text (a machine or snapshot that does not exist).
Reply not_found(const PageRequest& request, std::string_view text);

using TableRow = std::vector<Markup>;

// <table> with the headings in its head and one <tr> per row.
Markup data_table(std::initializer_list<Literal> headings,
                  const std::vector<TableRow>& rows);
Markup data_table(const std::vector<Literal>& headings,
                  const std::vector<TableRow>& rows);

// A field as text; SQL NULL as "—".
Markup field_text(const DbField& field);
std::string field_or_dash(const DbField& field);
// 0/1 columns as "No"/"Sí"; NULL as "—".
std::string yes_no(const DbField& field);
// Bytes as gigabytes with two decimals ("12.34 GB"); NULL or not a number
// as "—".
std::string gigabytes(const DbField& bytes);
// A number field, or nullopt for NULL or anything not plain digits.
std::optional<std::uint64_t> field_number(const DbField& field);

// A positive decimal id of the request ("id", "a", "b"), or nullopt.
std::optional<std::uint64_t> param_id(const RequestParams& params,
                                      std::string_view name);

// The text as a LIKE pattern that matches it anywhere: % _ and \ escaped.
std::string like_anywhere(std::string_view text);

// The download `filename` (a name of the console's own) as CSV: the byte
// order mark that tells a spreadsheet the text is UTF-8, the headings, then
// one record per row made by `record`, written in pieces as the client
// takes them.
Reply csv_download(
    std::string_view filename, std::vector<std::string> headings,
    std::vector<DbRow> rows,
    std::function<std::vector<std::string>(const DbRow&)> record);

// "« Anterior", "Página 2 de 5", "Siguiente »": links to the pages
// before and after `page` of `more` (its query plus "pagina").
Markup page_links(const LocalUrl& more, std::uint64_t page,
                  std::uint64_t pages);

// A filter of a form: <label>label<select name>...</select></label>, first
// the option `any` with the empty value, then each (value, text), the one
// equal to `current` selected.
Markup select_field(
    Literal name, Literal label, Literal any, std::string_view current,
    const std::vector<std::pair<std::string, std::string>>& options);
// The same for values of the console's own source, each its own text.
Markup select_field(Literal name, Literal label, Literal any,
                    std::string_view current,
                    std::initializer_list<Literal> values);
// <label>label<input type="..." name="..." value="..."></label>.
Markup input_field(Literal name, Literal label, std::string_view value,
                   Literal type = "search");

// <h2>title</h2> followed by the content, in a <section>.
Markup section(std::string_view title, const Markup& content);

}  // namespace quilmor::console
