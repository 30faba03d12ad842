// The feedback store: a text file on the code-hosting site that holds every
// message left so far, read over its raw address and rewritten whole through
// the site's file-edit form with the operators' login cookie.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix {

class TransferCancel;

// The agent name the site's login page is asked with.
inline constexpr std::string_view kSiteAgentHeader =
    "User-Agent:Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/49.0.2623.221 Safari/537.36 SE 2.X MetaSr 1.0";

// The longest store read: some 40,000 messages of 200 characters, which the
// window lists and a submission sends back whole.
inline constexpr std::size_t kLargestFeedbackStoreBytes = 8 * 1024 * 1024;
// The longest page of the site read (its login page, its answer to an edit).
inline constexpr std::size_t kLargestSitePageBytes = 4 * 1024 * 1024;

struct FeedbackEntry {
  std::string contact;  // GBK
  std::string message;  // GBK
};

// The trimmed text inside the store's <feedback> block. `readable` (when
// given) tells whether the store answered with its block at all: an empty
// answer or one without the block says nothing about what the store holds.
// Cancelling `cancel` (from another thread) ends the request at once, here
// and in the functions below that ask the site. `problem` (when given)
// receives why a store that answered was not read (GBK: larger than
// kLargestFeedbackStoreBytes), "" otherwise.
std::string ReadFeedbackBlock(std::string_view storeAddress, bool* readable = nullptr,
                              TransferCancel* cancel = nullptr, std::string* problem = nullptr);

// The entries of a block, in order; the list ends at the first empty entry.
std::vector<FeedbackEntry> ParseFeedbackEntries(std::string_view block);

// The anti-forgery token out of the login page's head ("" when it has none).
std::string CsrfTokenFromPage(std::string_view gbkPage);

// Asks the login page (setting SiteLoginUrl) with the login cookie (setting
// SiteSessionCookie) and returns its token. Rebuilds SiteCookies() from the
// login cookie and whatever the page set.
std::string FetchCsrfToken(TransferCancel* cancel = nullptr);

// The site's cookies of this run. Holds the login cookie: never print, log or show it.
std::string& SiteCookies();

// The first of the input checks that fails, as the user is told it; "" when
// contact and message may be sent. The limits are told in characters ("字"),
// and characters are what they count, a Chinese one as one.
std::string FeedbackInputProblem(std::string_view contact, std::string_view message);

// The whole new store: the old block, then the new entry (quotes in contact
// and message turned into "'"), closed again.
std::string FeedbackContent(std::string_view existingBlock, std::string_view contact,
                            std::string_view message);

// Where the store is edited: its raw address with every "/raw/" as "/edit/".
std::string FeedbackEditAddress(std::string_view storeAddress);

// The site's file-edit form, every field in the order the site expects.
std::string FeedbackFormBody(std::string_view token, std::string_view content);

// Whether the login cookie may go to `address`: only to the site whose login
// page is configured (same scheme, host and port).
bool SameSiteAsLogin(std::string_view address, std::string_view loginUrl);

// How often the entry made of `contact` and `message` (as FeedbackContent
// writes it) stands in `block`. Line ends are not compared: the site may
// store the file with other line ends than those sent.
int FeedbackEntryCount(std::string_view block, std::string_view contact, std::string_view message);

struct FeedbackSubmission {
  // The site accepted the edit (2xx) and the store, read back, holds the new
  // entry once more than before.
  bool saved = false;
  std::string reason;  // GBK: why not, for the user; "" when saved
  // The store as read back after the edit, when it could be read.
  bool readBack = false;
  std::vector<FeedbackEntry> entries;
};

// Adds one entry to the store at `storeAddress` and reads the store back to
// see that it holds it. Nothing is sent when the store cannot be read first
// or the edit address is not on the login site; a refused, redirected or
// unanswered edit, or a store without the entry afterwards, is not saved.
FeedbackSubmission SubmitFeedbackEntry(std::string_view storeAddress, std::string_view contact,
                                       std::string_view message, TransferCancel* cancel = nullptr);

}  // namespace ombrix
