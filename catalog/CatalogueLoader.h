#pragma once
// The catalogue loader: fetches the catalogue from the catalogue addresses, checks its marker, reads
// the plain or encrypted form and turns it into the catalogue tables of the application object.
//
// The tables are built aside and put in place whole: a catalogue that cannot be read leaves them
// empty and consistent, never half filled. Runs on the start-up check worker before
// WM_CATALOGUE_READY; nothing else reads the tables meanwhile.
#include <string>

#include "catalog/CatalogueRecords.h"

class CTarvikApp;
class CatalogueReader;

// Limits on what one catalogue can put into the tables (a value is at most 1023 characters, so one
// list names at most 512 entries).
inline constexpr std::size_t kMaxOsEntries = 1024;
inline constexpr std::size_t kMaxDependencies = 1024;

// The form of a catalogue file, told by the marker in its header line.
enum class CatalogueForm { kNone, kPlain, kEncrypted };

// Fetches the catalogue from each address of catalogueUrls in turn until one carries the marker,
// parses it and returns catalogueLoaded. On failure the tables are empty and catalogueProblem says
// why, for the user.
int FetchCatalogue();

// Parses a local catalogue file into the tables; 0 (tables emptied) when it cannot be read.
int ParseCatalogue(const std::wstring& path, bool encrypted);

// Why a catalogue file was not taken.
enum class CatalogueRejection { kNone, kMissing, kUnreadable, kTooLarge, kNoMarker };

// Reads a local catalogue file as FetchCatalogue reads a fetched one: the marker decides the form.
// 1 when parsed; otherwise 0, the tables are emptied and catalogueProblem says why.
int LoadCatalogueFile(const std::wstring& path, CatalogueRejection* rejection = nullptr,
                      CatalogueForm* form = nullptr);
// The same for a catalogue already in memory.
int LoadCatalogueBytes(const std::string& bytes, CatalogueRejection* rejection = nullptr,
                       CatalogueForm* form = nullptr);

// The form given by the header line (after the skip lines) of a loaded reader.
CatalogueForm CatalogueHeaderForm(const CatalogueReader& reader, const std::wstring& marker,
                                  const std::wstring& personalKey);

// Empties the catalogue tables: no categories, entries, dependencies or links; the installer
// environments keep their records but lose their links; the three fixed entries are reset.
void ClearCatalogueTables(CTarvikApp& app);

// Marks the images, installer environments and dependencies of a signed catalogue (`mustVerify`): they
// are accepted only with a digest the catalogue gives (the three extras keep their own verification).
// The installer environments live from start-up, so an unsigned catalogue clears the mark.
void MarkMustVerify(CTarvikApp& app, bool mustVerify);

// Kind bits (without bit 31) of a name that is one of the eight kinds' names; 0 for any other name.
std::uint32_t KindBitOfName(const std::wstring& name);
