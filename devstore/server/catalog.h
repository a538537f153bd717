#pragma once

// The store's templates: a fixed, generated catalogue of a few dozen templates in each
// category. Everything about a template (title, file name, look, size) follows from its
// id, so the catalogue is the same at every start and needs no storage.

#include <cstdint>
#include <string>
#include <vector>

namespace lumat::devstore {

enum class Category { Ppt, Word, Excel, Contract, Ad };

struct Palette {
    const char* primary;  // "#rrggbb"
    const char* secondary;
    const char* accent;
    const char* light;
};

struct Template {
    int id = 0;
    Category category = Category::Ppt;
    std::string sub;    // sub-category shown as a filter chip
    std::string title;  // Chinese title, also the suggested file name
    std::string topic;  // the theme without the style, used inside the document
    std::string slug;   // ASCII part of the file name
    std::string ext;    // "pptx", "docx" or "xlsx"
    bool vip = false;
    int downloads = 0;
    int pages = 0;  // slides, pages or sheets rows shown in the card
    int paletteIndex = 0;
    int layout = 0;           // which of the thumbnail layouts draws it
    uint64_t largeBytes = 0;  // non-zero: the file carries this much media, streamed

    // "<id>_<slug>.<ext>": the document id is the name up to its last "_".
    std::string FileName() const;
    // "/down/<category>/<file name>" on the client web server.
    std::string FilePath() const;
    std::string ThumbPath() const;
};

const char* CategoryKey(Category c);   // "ppt", "word", "excel", "contract", "ad"
const char* CategoryName(Category c);  // "PPT模板", ...
bool CategoryFromKey(const std::string& key, Category& out);

const Palette& PaletteAt(int index);

class Catalog {
  public:
    Catalog();
    const std::vector<Template>& all() const { return templates_; }
    const Template* Find(int id) const;
    std::vector<const Template*> InCategory(Category c) const;

  private:
    std::vector<Template> templates_;
};

}  // namespace lumat::devstore
