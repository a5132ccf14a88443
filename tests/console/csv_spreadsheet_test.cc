// The console's CSV opened by a real spreadsheet: LibreOffice Calc, headless,
// reading it as a Spanish-locale user's copy does (list separator ';'), and
// saving it as flat OpenDocument, where a formula shows as the cell's
// table:formula attribute.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/csv.h"
#include "support/temp_dir.h"

namespace quilmor::console {
namespace {

using testing::TempDir;

// The text of a cell's paragraphs (the indenting between elements left
// out), with the entities and the space and tab elements the flat format
// writes turned back into characters, and a line break between paragraphs.
std::string cell_text(std::string_view xml) {
  std::string text;
  bool in_paragraph = false;
  std::size_t i = 0;
  while (i < xml.size()) {
    if (xml[i] == '<') {
      const std::size_t end = xml.find('>', i);
      const std::string_view tag = xml.substr(i, end - i + 1);
      if (tag.starts_with("<text:p>") || tag.starts_with("<text:p ")) {
        in_paragraph = true;
      }
      if (tag == "</text:p>") in_paragraph = false;
      if (tag.starts_with("<text:tab")) text += '\t';
      if (tag.starts_with("<text:s/") || tag.starts_with("<text:s ")) {
        const std::size_t count = tag.find("text:c=\"");
        text.append(count == std::string_view::npos
                        ? 1
                        : std::stoul(std::string(tag.substr(count + 8))),
                    ' ');
      }
      if (tag == "</text:p>" && xml.find("<text:p", end) != xml.npos) {
        text += '\n';
      }
      i = end + 1;
    } else if (!in_paragraph) {
      ++i;
    } else if (xml[i] == '&') {
      const std::size_t end = xml.find(';', i);
      const std::string_view entity = xml.substr(i, end - i + 1);
      text += entity == "&amp;"    ? '&'
              : entity == "&lt;"   ? '<'
              : entity == "&gt;"   ? '>'
              : entity == "&quot;" ? '"'
                                   : '\'';
      i = end + 1;
    } else {
      text += xml[i++];
    }
  }
  return text;
}

// The texts of the cells of each row of the sheet, empty cells left out.
std::vector<std::vector<std::string>> rows_of(const std::string& fods) {
  std::vector<std::vector<std::string>> rows;
  for (std::size_t row = fods.find("<table:table-row");
       row != std::string::npos; row = fods.find("<table:table-row", row + 1)) {
    const char after = fods[row + std::string_view("<table:table-row").size()];
    if (after != ' ' && after != '>') continue;  // -group, -rows and the like
    const std::size_t row_end = fods.find("</table:table-row>", row);
    std::vector<std::string> cells;
    for (std::size_t cell = fods.find("<table:table-cell", row); cell < row_end;
         cell = fods.find("<table:table-cell", cell + 1)) {
      const std::size_t open_end = fods.find('>', cell);
      if (fods[open_end - 1] == '/') continue;  // an empty cell
      const std::size_t close = fods.find("</table:table-cell>", open_end);
      cells.push_back(cell_text(
          std::string_view(fods).substr(open_end + 1, close - open_end - 1)));
    }
    if (!cells.empty()) rows.push_back(cells);
  }
  return rows;
}

TEST(CsvInASpreadsheet, NoFieldRunsAsAFormulaInASemicolonLocale) {
  struct Case {
    std::string field;
    // What the spreadsheet shows: the field with its apostrophes.
    std::string shown;
  };
  const Case cases[] = {
      {"x;=1+2", "x;'=1+2"},
      {"ok;=cmd|' /C calc'!A0", "ok;'=cmd|' /C calc'!A0"},
      {"a,=b", "a,'=b"},
      {"=HYPERLINK(\"http://x\";\"y\")", "'=HYPERLINK(\"http://x\";\"y\")"},
      {"+1", "'+1"},
      {"-2", "'-2"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"a; @x", "a; '@x"},
      {";-1;+2", ";'-1;'+2"},
      {"1+2=3", "1+2=3"},
      {"Señal ✓", "Señal ✓"},
  };
  // One record per field, whose cell can be read back, then the whole table
  // as one record, as the exports write a row of many fields.
  std::string csv = "\xEF\xBB\xBF";
  std::vector<std::string> every_field = {"\t=1", "a\r=2"};
  for (const Case& c : cases) {
    csv += csv_record({c.field});
    every_field.push_back(c.field);
  }
  csv += csv_record(every_field);
  TempDir folder;
  folder.write("hostile.csv", csv);

  // A home and a profile of its own, so that no running office is reached
  // and none is left behind; the timeout ends a hung one.
  const std::string dir = folder.str();
  const std::string convert =
      "cd '" + dir + "' && HOME='" + dir +
      "' timeout -k 5 120 /usr/bin/soffice --headless --norestore "
      "'-env:UserInstallation=file://" +
      dir +
      "/profile' --infilter=CSV:59,34,76,1 --convert-to fods --outdir out "
      "hostile.csv >soffice.txt 2>&1";
  ASSERT_EQ(std::system(convert.c_str()), 0) << folder.read("soffice.txt");
  const std::string fods = folder.read("out/hostile.fods");
  const std::size_t body = fods.find("<office:body>");
  ASSERT_NE(body, std::string::npos) << fods;

  EXPECT_EQ(fods.find("table:formula", body), std::string::npos)
      << fods.substr(body);
  const auto rows = rows_of(fods.substr(body));
  // The last record's line break, inside quotes the ';' reading lost
  // track of, may start a row of its own: count only what comes before.
  ASSERT_GT(rows.size(), std::size(cases)) << fods.substr(body);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(rows[i], std::vector<std::string>{cases[i].shown})
        << cases[i].field;
  }
}

}  // namespace
}  // namespace quilmor::console
