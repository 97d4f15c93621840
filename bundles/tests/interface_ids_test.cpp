/*
 * Checks every interface id constant the bundles use against the braced text a host author reads.
 * Each id must print as exactly that text, and parsing that text back must give the same bytes as
 * the constant, as sameInterfaceId judges them. All 25 ids must also differ from one another. A
 * typo in either the constant or the expected text therefore fails in the print direction and in
 * the parse direction.
 */
#include "bundles/BundleInterfaces.h"
#include "bundles/FUID.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace Tarvoline::Zelk;

// Every id the bundles answer or ask for, beside the braced text a host's author reads.
TEST(InterfaceIdsTest, EachIdGivesItsBracedText)
{
    struct Case {
        const char* name;
        // A reference to the constant, so each case checks the library's own object and not a copy
        // made when the table is built.
        const InterfaceId& id;
        const char* braced;
    } cases[] = {
        {"IBaseInterface", kBaseInterfaceId, "{00000000-0000-0000-C000-000000000046}"},
        {"IHostContext", kHostContextId, "{45B0A38A-BF5D-4FDA-961F-3E974665B8ED}"},
        {"IZelkClientService", kZelkClientServiceId, "{11207545-A677-4764-8692-5682AA5A87C6}"},
        {"ITarvolineRuntimeService", kTarvolineRuntimeServiceId, "{A4B18DE7-1276-4926-8DE5-C05207BF3C83}"},
        {"IHubContentService", kHubContentServiceId, "{97804B35-18F8-4E4D-9B2B-144FAA9CA16D}"},
        {"IMidiRemoteScriptsService", kMidiRemoteScriptsServiceId, "{BE310427-491E-44D8-992C-5D41D345CF2C}"},
        {"IUsageLoggingConsentService", kUsageLoggingConsentServiceId, "{72EC9DAD-177C-4195-BC3D-CA86A1293934}"},
        {"IVersionCheckService", kVersionCheckServiceId, "{C0BAA3F9-B559-4872-AE24-5F538D3A8764}"},
        {"IAuthorizationTicketService", kAuthorizationTicketServiceId, "{E81B2CF7-53A0-4D53-9CE1-5779C45147A9}"},
        {"IUserSessionService", kUserSessionServiceId, "{93524362-818D-44B9-B790-75287B0BD95E}"},
        {"IHubContentRequest", kHubContentRequestId, "{802FB022-832E-4750-8842-2D5A0D3C86BA}"},
        {"IHubContentCallback", kHubContentCallbackId, "{FFE31C4A-96AB-4FF5-A7F0-B1311035FE1D}"},
        {"IMidiRemoteScriptsCallback", kMidiRemoteScriptsCallbackId, "{337E29D0-B0F5-45D7-A24B-EBDA8CC1559E}"},
        {"IVersionCheckCallback", kVersionCheckCallbackId, "{2808640C-AFB0-46C0-9C5C-3B3AC0C6FDED}"},
        {"IAuthorizationTicketCallback", kAuthorizationTicketCallbackId, "{6FD02457-C8FE-48EC-83A6-AC2A8644A81D}"},
        {"IUserSessionCallback", kUserSessionCallbackId, "{F6D186AF-659B-4332-8E77-1AA2E3B606F5}"},
        {"IUsageLoggingConsentCallback", kUsageLoggingConsentCallbackId, "{53E630B0-03B3-4731-AFD5-8F83AE94406F}"},
        {"IHubContentResult", kHubContentResultId, "{3EC995B9-1B9D-4B7E-A5B5-BE37CC6011EC}"},
        {"IMidiRemoteScriptsResult", kMidiRemoteScriptsResultId, "{504484E0-C022-47F7-949D-5CFC9B804631}"},
        {"IVersionInfo", kVersionInfoId, "{0BF77BEE-E538-4475-BB53-F52ECB236502}"},
        {"IAuthorizationTicketResult", kAuthorizationTicketResultId, "{C6C9E62E-8EBB-4DDB-BDCE-04947A650AE2}"},
        {"IUserProfileInfoResult", kUserProfileInfoResultId, "{6BE37D78-6EF2-4D6A-AA4C-3F90F4D11838}"},
        {"ISignInResult", kSignInResultId, "{8D5B2D2E-FFB3-48FB-80E5-41F17E12A9E3}"},
        {"ILinkWithThirdPartyResult", kLinkWithThirdPartyResultId, "{C0FBB269-4926-4A27-9478-708A8B187E19}"},
        {"IUsageLoggingConsentResult", kUsageLoggingConsentResultId, "{7AF01A89-A235-49DE-B23A-4E7813855903}"},
    };
    // Collects the printed text of every id so that two constants with the same value show up as a
    // smaller set.
    std::set<std::string> distinct;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char text[39];
        // The InterfaceId is wrapped in a FUID only to use its braced printer; the buffer holds
        // the 38 characters plus the null.
        FUID(c.id).toBracedString(text);
        EXPECT_STREQ(text, c.braced);
        FUID parsed;
        // ASSERT rather than EXPECT, because a failed parse would leave the following byte
        // comparison meaningless.
        ASSERT_TRUE(parsed.fromBracedString(c.braced));
        // Compares the parsed sixteen bytes with the constant itself, so printing and parsing must
        // agree on byte order for each id.
        EXPECT_TRUE(sameInterfaceId(parsed.bytes(), c.id));
        distinct.insert(text);
    }
    // 25 is the number of rows in the table; a duplicated id collapses in the set and makes this
    // count fall short.
    EXPECT_EQ(distinct.size(), 25u);
}
