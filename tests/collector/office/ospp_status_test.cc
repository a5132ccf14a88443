/*
 * Checks parse_ospp_dstatus, which reads OSPP.VBS /dstatus text into an OsppStatus, and the three
 * functions built on it. ospp_license_state turns the status markers into a state word,
 * ospp_license_type reads the licence name and description into a type, and ospp_details builds
 * the details line. Markers must be English and in upper case to count. Details join the kept
 * lines with " | " and, when a partial key was read, add a masked key line.
 */
#include "collector/office/ospp_status.h"

#include <gtest/gtest.h>

namespace quilmor {
namespace {

// One licence block as OSPP.VBS /dstatus prints it.
std::string block(const std::string& status, const std::string& name,
                  const std::string& description, const std::string& last5) {
  // The PRODUCT ID and SKU ID lines are not among the lines kept for details, as the expected
  // details show.
  return "---Processing--------------------------\r\n"
         "---------------------------------------\r\n"
         "PRODUCT ID: 00411-20000-00000-AA000\r\n"
         "SKU ID: 85dd8b5f-eaa4-4af3-a628-cce9e77c9a03\r\n"
         "LICENSE NAME: " +
         name +
         "\r\n"
         "LICENSE DESCRIPTION: " +
         description +
         "\r\n"
         "LICENSE STATUS:  " +
         status +
         "\r\n"
         "Last 5 characters of installed product key: " +
         last5 +
         "\r\n"
         "---------------------------------------\r\n";
}

// Any LICENSED block makes the state licensed. Otherwise GRACE gives PERIODO_GRACIA and UNLICENSED
// or NOT LICENSED give NO_LICENCIADO. Output with no status word at all counts as licensed. The
// type comes from the name and description of the last block read, and CORPORATIVO is used when
// nothing matches.
TEST(OsppStatus, StateTypeAndDetails) {
  struct Case {
    const char* name;
    std::string output;
    const char* state;
    const char* type;
    std::optional<std::string> details;
  };
  const std::string kms = block(
      "---LICENSED---", "Office 19, Office19ProPlus2019VL_KMS_Client edition",
      "Office 19, VOLUME_KMSCLIENT channel", "6MWKP");
  const Case cases[] = {
      {"one KMS block", kms + "---Exiting-----------------------------\r\n",
       "LICENCIADO", "VOLUMEN_KMS",
       "LICENSE NAME: Office 19, Office19ProPlus2019VL_KMS_Client edition | "
       "LICENSE DESCRIPTION: Office 19, VOLUME_KMSCLIENT channel | "
       "LICENSE STATUS:  ---LICENSED--- | "
       "Last 5 characters of installed product key: 6MWKP | "
       "Clave parcial: *****-6MWKP"},
      // Only the four status words count; the out-of-box grace word is
      // none of them.
      {"out-of-box grace MAK",
       block("---OOB_GRACE---", "Office 16, Office16ProPlusVL_MAK edition",
             "Office 16, VOLUME_MAK channel", "ABCDE"),
       "LICENCIADO", "VOLUMEN_MAK", std::nullopt},
      {"grace retail",
       block("---GRACE---", "Office 16, Office16ProPlusR_Retail edition",
             "Office 16, RETAIL channel", "QWERT"),
       "PERIODO_GRACIA", "RETAIL_OEM", std::nullopt},
      {"unlicensed OEM",
       block("---UNLICENSED---", "Office 16, OEM_Perpetual",
             "Office 16, OEM:NONSLP channel", "ZXCVB"),
       "NO_LICENCIADO", "RETAIL_OEM", std::nullopt},
      {"not licensed subscription",
       block("---NOT LICENSED---", "Office 16, O365ProPlusR_Subscription1",
             "Office 16, TIMEBASED_SUB channel", "11111"),
       "NO_LICENCIADO", "SUBSCRIPCION_M365", std::nullopt},
      {"one licensed block beats a later unlicensed one; texts from the last",
       kms + block("---UNLICENSED---", "Office 16, Visio", "Office 16, OTHER",
                   "22222"),
       "LICENCIADO", "CORPORATIVO", std::nullopt},
      {"notifications only", "LICENSE STATUS:  ---NOTIFICATIONS---\r\n",
       "LICENCIADO", "CORPORATIVO", "LICENSE STATUS:  ---NOTIFICATIONS---"},
      {"no installed product key",
       "---Processing--------------------------\r\n"
       "<No installed product keys detected>\r\n",
       "LICENCIADO", "CORPORATIVO", std::nullopt},
      // The markers are English and case-sensitive: a translated or
      // lower-cased script output matches nothing.
      {"other language",
       "NOMBRE DE LICENCIA: Office 16\r\nESTADO DE LICENCIA: "
       "---LICENCIADO---\r\n"
       "license status: ---licensed---\r\n",
       "LICENCIADO", "CORPORATIVO", std::nullopt},
      {"marker not at the start of a name line",
       "X LICENSE NAME: Office 16 MAK\r\n", "LICENCIADO", "CORPORATIVO",
       std::nullopt},
  };
  for (const Case& c : cases) {
    const OsppStatus status = parse_ospp_dstatus(c.output);
    EXPECT_EQ(ospp_license_state(status), c.state) << c.name;
    EXPECT_EQ(ospp_license_type(status), c.type) << c.name;
    // Details are compared only for cases that give an expected value.
    if (c.details) {
      EXPECT_EQ(ospp_details(status), c.details) << c.name;
    }
  }
}

TEST(OsppStatus, KeptLinesAndTexts) {
  // Lines are trimmed before matching, so the leading spaces and trailing spaces vanish from the
  // first kept line. The ERROR CODE line matches no marker and is dropped. A description with no
  // space after the colon is still read.
  const OsppStatus status = parse_ospp_dstatus(
      "  LICENSE NAME:   Office 16 LICENSE NAME: x  \n"
      "LICENSE NAME:\n"
      "LICENSE DESCRIPTION:Office 16, RETAIL channel\n"
      "ERROR CODE: 0xC004F009\n"
      "Last 5 characters of installed product key:\n");
  // Every marker occurrence is removed; an empty name still replaces the
  // earlier one, and an empty partial key adds no key line.
  EXPECT_EQ(status.name, "");
  EXPECT_EQ(status.description, "Office 16, RETAIL channel");
  EXPECT_EQ(status.partial_key, "");
  EXPECT_EQ(status.kept_lines,
            (std::vector<std::string>{
                "LICENSE NAME:   Office 16 LICENSE NAME: x", "LICENSE NAME:",
                "LICENSE DESCRIPTION:Office 16, RETAIL channel",
                "Last 5 characters of installed product key:"}));
  EXPECT_EQ(ospp_details(status),
            "LICENSE NAME:   Office 16 LICENSE NAME: x | LICENSE NAME: | "
            "LICENSE DESCRIPTION:Office 16, RETAIL channel | "
            "Last 5 characters of installed product key:");
  // A status with no kept lines gives no details at all, not an empty text.
  EXPECT_EQ(ospp_details(OsppStatus{}), std::nullopt);
}

}  // namespace
}  // namespace quilmor
