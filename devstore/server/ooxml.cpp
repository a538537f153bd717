/*
 * Builds, as strings, the XML parts of the three Office Open XML packages the templates are served
 * as. OfficeParts picks the presentation, workbook or word-processing builder by the template's
 * extension. Each builder returns ZipEntry values of path and content sharing one skeleton
 * ([Content_Types].xml, package relationships, core and app properties), then adds its own main
 * part and the parts that part references. Nothing random is used, so one template always yields
 * the same parts. Relationship ids, part names and content-type overrides must agree across parts,
 * so adding a part means updating all three.
 */
#include "devstore/server/ooxml.h"

#include <cstdio>

#include "devstore/server/http_util.h"

namespace lumat::devstore {

namespace {

constexpr char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr char kNsA[] = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr char kNsR[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr char kNsP[] = "http://schemas.openxmlformats.org/presentationml/2006/main";
constexpr char kRelBase[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr char kCtBase[] = "application/vnd.openxmlformats-officedocument.";

// Palette colours are "#rrggbb", while the XML wants bare hex, so a leading '#' is dropped:
// "#1a73e8" becomes "1a73e8".
std::string Hex(const char* color) {
    return std::string(color[0] == '#' ? color + 1 : color);
}

// type is the tail after kRelBase; for example, "slide" gives the full slide relationship type.
std::string Rel(const std::string& id, const std::string& type, const std::string& target) {
    return "<Relationship Id=\"" + id + "\" Type=\"" + kRelBase + type + "\" Target=\"" + target +
           "\"/>";
}

std::string Rels(const std::string& body) {
    return std::string(kXmlHead) +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
           "relationships\">" +
           body + "</Relationships>";
}

// Defaults assign content types by extension and Overrides by part name. When largeMedia is set,
// the "bin" default covers the media part named by LargeMediaName, which has no override of its
// own.
std::string ContentTypes(const std::string& overrides, bool largeMedia) {
    return std::string(kXmlHead) +
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" "
           "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>" +
           (largeMedia ? "<Default Extension=\"bin\" ContentType=\"application/octet-stream\"/>"
                       : "") +
           overrides +
           "<Override PartName=\"/docProps/core.xml\" "
           "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
           "<Override PartName=\"/docProps/app.xml\" ContentType=\"" +
           kCtBase + "extended-properties+xml\"/></Types>";
}

// part is an absolute name starting with '/', unlike relationship targets, which are relative to
// their source part.
std::string Override(const std::string& part, const std::string& type) {
    return "<Override PartName=\"" + part + "\" ContentType=\"" + kCtBase + type + "\"/>";
}

// rId1 points at the main part for the package; core and app properties take rId2 and rId3.
std::string PackageRels(const std::string& mainPart) {
    return Rels(Rel("rId1", "officeDocument", mainPart) +
                "<Relationship Id=\"rId2\" "
                "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
                "core-properties\" Target=\"docProps/core.xml\"/>" +
                Rel("rId3", "extended-properties", "docProps/app.xml"));
}

// Title, subject and keywords come from the catalogue text and are escaped before being placed in
// elements.
std::string CoreProps(const Template& t) {
    return std::string(kXmlHead) +
           "<cp:coreProperties "
           "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmlns:dcterms=\"http://purl.org/dc/terms/\" "
           "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
           "<dc:title>" +
           XmlEscape(t.title) + "</dc:title><dc:subject>" + XmlEscape(t.sub) +
           "</dc:subject><dc:creator>Lumat模板</dc:creator><cp:keywords>" + XmlEscape(t.topic) +
           "</cp:keywords>"
           "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2024-01-01T00:00:00Z</dcterms:created>"
           "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">2024-01-01T00:00:00Z</dcterms:modified>"
           "</cp:coreProperties>";
}

// application is inserted unescaped, so it must be plain text without markup characters.
std::string AppProps(const char* application) {
    return std::string(kXmlHead) +
           "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/"
           "extended-properties\"><Application>" +
           application + "</Application><Company>Lumat模板</Company></Properties>";
}

// ---- presentations -------------------------------------------------------------------

struct Box {
    // Position and size in EMU (914400 per inch), the unit DrawingML uses for all coordinates.
    long x, y, w, h;
};

// Collects the shapes of one slide as XML, and Xml wraps them into a complete slide part. Each
// shape takes the next free id, starting at 2 because id 1 belongs to the group properties every
// shape tree opens with.
class Slide {
  public:
    explicit Slide(std::string background) : background_(std::move(background)) {}

    // geometry is a preset shape name such as rect, ellipse or roundRect, and every shape is drawn
    // without an outline.
    void Shape(const Box& b, const std::string& fill, const char* geometry = "rect",
               int alpha = 100) {
        int id = nextId_++;
        shapes_ += "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"Shape " +
                   std::to_string(id) + "\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr>" + Xfrm(b) +
                   "<a:prstGeom prst=\"" + geometry + "\"><a:avLst/></a:prstGeom>" +
                   Fill(fill, alpha) + "<a:ln><a:noFill/></a:ln></p:spPr></p:sp>";
    }

    void Text(const Box& b, const std::string& text, int size, const std::string& color,
              bool bold = false, const char* align = "l", const char* anchor = "t") {
        std::string paragraphs;
        size_t start = 0;
        // Each '\n' starts a new paragraph, so "目录\nCONTENTS" becomes two. Because the loop runs
        // while start is at most the size, a trailing '\n' still yields an empty last paragraph.
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            // sz is in hundredths of a point, so size 24 becomes sz="2400".
            paragraphs += "<a:p><a:pPr algn=\"" + std::string(align) +
                          "\"/><a:r><a:rPr lang=\"zh-CN\" altLang=\"en-US\" sz=\"" +
                          std::to_string(size * 100) + "\"" + (bold ? " b=\"1\"" : "") +
                          " dirty=\"0\"><a:solidFill><a:srgbClr val=\"" + Hex(color.c_str()) +
                          "\"/></a:solidFill><a:latin typeface=\"Microsoft YaHei\"/><a:ea "
                          "typeface=\"微软雅黑\"/></a:rPr><a:t>" +
                          XmlEscape(text.substr(start, end - start)) + "</a:t></a:r></a:p>";
            start = end + 1;
        }
        int id = nextId_++;
        // A text box has no fill and zero insets, so its text lines up with a shape drawn in the
        // same box. normAutofit lets the reader shrink text that overflows.
        shapes_ += "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"Text " +
                   std::to_string(id) + "\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr><p:spPr>" +
                   Xfrm(b) +
                   "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:noFill/></p:spPr>"
                   "<p:txBody><a:bodyPr wrap=\"square\" lIns=\"0\" tIns=\"0\" rIns=\"0\" "
                   "bIns=\"0\" rtlCol=\"0\" anchor=\"" +
                   anchor + "\"><a:normAutofit/></a:bodyPr><a:lstStyle/>" + paragraphs +
                   "</p:txBody></p:sp>";
    }

    // The background is a solid fill of the colour given at construction. Shapes are written in
    // the order they were added, so later ones are drawn on top.
    std::string Xml() const {
        return std::string(kXmlHead) + "<p:sld xmlns:a=\"" + kNsA + "\" xmlns:r=\"" + kNsR +
               "\" xmlns:p=\"" + kNsP + "\"><p:cSld><p:bg><p:bgPr><a:solidFill><a:srgbClr val=\"" +
               Hex(background_.c_str()) +
               "\"/></a:solidFill><a:effectLst/></p:bgPr></p:bg><p:spTree>" + GroupProps() +
               shapes_ +
               "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>";
    }

    // The shape tree's non-visual group properties with id 1; the master and the layout reuse them
    // for their empty trees.
    static std::string GroupProps() {
        return "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>"
               "<p:grpSpPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/><a:chOff "
               "x=\"0\" y=\"0\"/><a:chExt cx=\"0\" cy=\"0\"/></a:xfrm></p:grpSpPr>";
    }

  private:
    static std::string Xfrm(const Box& b) {
        return "<a:xfrm><a:off x=\"" + std::to_string(b.x) + "\" y=\"" + std::to_string(b.y) +
               "\"/><a:ext cx=\"" + std::to_string(b.w) + "\" cy=\"" + std::to_string(b.h) +
               "\"/></a:xfrm>";
    }
    static std::string Fill(const std::string& color, int alpha) {
        // DrawingML alpha is in thousandths of a percent, so 55 becomes val="55000".
        std::string a =
            alpha < 100 ? "<a:alpha val=\"" + std::to_string(alpha * 1000) + "\"/>" : "";
        return "<a:solidFill><a:srgbClr val=\"" + Hex(color.c_str()) + "\">" + a +
               "</a:srgbClr></a:solidFill>";
    }

    std::string background_;
    std::string shapes_;
    int nextId_ = 2;
};

// Maps the palette onto scheme colours: dark 2 and accent 2 share the secondary colour, light 2 is
// the light colour, accent 1 the primary and accent 3 the accent. The other accents and the
// hyperlink colours are fixed.
std::string Theme(const Palette& p) {
    auto clr = [](const char* name, const std::string& hex) {
        return "<a:" + std::string(name) + "><a:srgbClr val=\"" + hex + "\"/></a:" + name + ">";
    };
    // Each style list below gets three entries, and every fill and line uses the placeholder
    // colour phClr.
    std::string fills =
        "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>"
        "<a:solidFill><a:schemeClr val=\"phClr\"><a:tint "
        "val=\"60000\"/></a:schemeClr></a:solidFill>"
        "<a:solidFill><a:schemeClr val=\"phClr\"><a:shade "
        "val=\"80000\"/></a:schemeClr></a:solidFill>";
    std::string line =
        "<a:ln w=\"9525\"><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill></a:ln>";
    std::string effect = "<a:effectStyle><a:effectLst/></a:effectStyle>";
    return std::string(kXmlHead) + "<a:theme xmlns:a=\"" + kNsA +
           "\" name=\"Lumat\"><a:themeElements><a:clrScheme name=\"Lumat\">" +
           "<a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
           "<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1>" +
           clr("dk2", Hex(p.secondary)) + clr("lt2", Hex(p.light)) +
           clr("accent1", Hex(p.primary)) + clr("accent2", Hex(p.secondary)) +
           clr("accent3", Hex(p.accent)) + clr("accent4", "7F8C8D") + clr("accent5", "4BACC6") +
           clr("accent6", "F79646") + clr("hlink", "0563C1") + clr("folHlink", "954F72") +
           "</a:clrScheme><a:fontScheme name=\"Lumat\"><a:majorFont><a:latin "
           "typeface=\"Microsoft YaHei\"/><a:ea typeface=\"微软雅黑\"/><a:cs "
           "typeface=\"\"/></a:majorFont>"
           "<a:minorFont><a:latin typeface=\"Microsoft YaHei\"/><a:ea typeface=\"微软雅黑\"/><a:cs "
           "typeface=\"\"/></a:minorFont></a:fontScheme><a:fmtScheme "
           "name=\"Lumat\"><a:fillStyleLst>" +
           fills + "</a:fillStyleLst><a:lnStyleLst>" + line + line + line +
           "</a:lnStyleLst><a:effectStyleLst>" + effect + effect + effect +
           "</a:effectStyleLst><a:bgFillStyleLst>" + fills +
           "</a:bgFillStyleLst></a:fmtScheme></a:themeElements><a:objectDefaults/>"
           "<a:extraClrSchemeLst/></a:theme>";
}

// A bare master whose colour map ties bg1 and tx1 to the theme's light 1 and dark 1. Its single
// layout entry uses rId1, which must match the master's rels part written in PresentationParts.
std::string SlideMaster() {
    std::string level =
        "<a:lvl1pPr><a:defRPr sz=\"1800\"><a:solidFill><a:schemeClr val=\"tx1\"/>"
        "</a:solidFill><a:latin typeface=\"+mn-lt\"/><a:ea typeface=\"+mn-ea\"/>"
        "</a:defRPr></a:lvl1pPr>";
    return std::string(kXmlHead) + "<p:sldMaster xmlns:a=\"" + kNsA + "\" xmlns:r=\"" + kNsR +
           "\" xmlns:p=\"" + kNsP +
           "\"><p:cSld><p:bg><p:bgRef idx=\"1001\"><a:schemeClr val=\"bg1\"/></p:bgRef></p:bg>"
           "<p:spTree>" +
           Slide::GroupProps() +
           "</p:spTree></p:cSld><p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" "
           "accent1=\"accent1\" accent2=\"accent2\" accent3=\"accent3\" accent4=\"accent4\" "
           "accent5=\"accent5\" accent6=\"accent6\" hlink=\"hlink\" folHlink=\"folHlink\"/>"
           "<p:sldLayoutIdLst><p:sldLayoutId id=\"2147483649\" r:id=\"rId1\"/></p:sldLayoutIdLst>"
           "<p:txStyles><p:titleStyle>" +
           level + "</p:titleStyle><p:bodyStyle>" + level + "</p:bodyStyle><p:otherStyle>" + level +
           "</p:otherStyle></p:txStyles></p:sldMaster>";
}

// One blank layout; every slide points to it through its own rels part.
std::string SlideLayout() {
    return std::string(kXmlHead) + "<p:sldLayout xmlns:a=\"" + kNsA + "\" xmlns:r=\"" + kNsR +
           "\" xmlns:p=\"" + kNsP +
           "\" type=\"blank\" preserve=\"1\"><p:cSld name=\"Blank\"><p:spTree>" +
           Slide::GroupProps() +
           "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>";
}

// Slide contents for a presentation template: a cover, a table of contents, three
// section slides and a closing slide, drawn in the template's palette.
std::vector<std::string> PresentationSlides(const Template& t, long cx, long cy) {
    const Palette& p = PaletteAt(t.paletteIndex);
    std::vector<std::string> slides;
    std::string white = "#ffffff";
    std::string ink = "#2b2f36";
    std::string muted = "#6b7280";

    // Ad templates become a single portrait poster and return early; other categories get six
    // slides.
    if (t.category == Category::Ad) {
        // A poster: one portrait page with a bold headline block.
        Slide s(p.light);
        // Boxes are fractions of the page. On the 7560000 by 10692000 poster page, this headline
        // block covers the top 55%, which is 5880600 EMU high.
        s.Shape({0, 0, cx, cy * 55 / 100}, p.primary);
        s.Shape({cx * 62 / 100, cy * 8 / 100, cx * 30 / 100, cx * 30 / 100}, p.accent, "ellipse",
                85);
        // A negative x starts the ellipse a tenth of the page width left of the edge, so only part
        // of it lies on the page.
        s.Shape({-cx / 10, cy * 38 / 100, cx * 45 / 100, cx * 45 / 100}, p.secondary, "ellipse",
                60);
        s.Text({cx / 12, cy * 14 / 100, cx * 5 / 6, cy * 22 / 100}, t.topic, 54, white, true);
        s.Text({cx / 12, cy * 37 / 100, cx * 5 / 6, cy * 6 / 100}, "LUMAT DESIGN · " + t.sub, 20,
               white);
        s.Text({cx / 12, cy * 60 / 100, cx * 5 / 6, cy * 18 / 100},
               "在这里写下活动的亮点与主题\n时间：2024年12月20日 14:00\n地点：市民中心一号厅", 22,
               ink);
        // The rounded bar and the centred text share one box, so the text sits inside the bar.
        s.Shape({cx / 12, cy * 84 / 100, cx * 40 / 100, cy * 7 / 100}, p.accent, "roundRect");
        s.Text({cx / 12, cy * 84 / 100, cx * 40 / 100, cy * 7 / 100}, "立即咨询  400-000-0000", 20,
               ink, true, "ctr", "ctr");
        slides.push_back(s.Xml());
        return slides;
    }

    // The cover has the primary colour as background, with partly transparent circles in the
    // secondary and accent colours; the first one starts above the top edge.
    Slide cover(p.primary);
    cover.Shape({cx * 58 / 100, -cy / 5, cx * 60 / 100, cx * 60 / 100}, p.secondary, "ellipse", 55);
    cover.Shape({cx * 70 / 100, cy * 55 / 100, cx * 22 / 100, cx * 22 / 100}, p.accent, "ellipse",
                80);
    cover.Shape({cx / 12, cy * 30 / 100, cx / 30, cy * 26 / 100}, p.accent);
    cover.Text({cx / 8, cy * 28 / 100, cx * 6 / 10, cy * 18 / 100}, t.topic, 48, white, true);
    cover.Text({cx / 8, cy * 47 / 100, cx * 6 / 10, cy * 8 / 100}, "ANNUAL REPORT · " + t.sub, 18,
               white);
    cover.Text({cx / 8, cy * 78 / 100, cx * 6 / 10, cy * 6 / 100},
               "汇报人：Lumat    日期：2024年12月", 16, white);
    slides.push_back(cover.Xml());

    // The contents list four entries, but only the first three get section slides below.
    const char* sections[] = {"背景与目标", "核心内容", "成果与数据", "未来规划"};
    Slide toc("#ffffff");
    toc.Shape({0, 0, cx * 32 / 100, cy}, p.primary);
    toc.Text({cx / 20, cy * 38 / 100, cx * 25 / 100, cy * 20 / 100}, "目录\nCONTENTS", 36, white,
             true);
    for (int i = 0; i < 4; ++i) {
        // Rows are spaced 18% of the height apart, starting 18% down. On a slide 6858000 high, the
        // entry for i = 1 starts at 2468880.
        long y = cy * (18 + i * 18) / 100;
        // The circle is cy/10 both wide and high, so it stays round on the wide page. Entries
        // alternate colours, starting with the accent.
        toc.Shape({cx * 40 / 100, y, cy / 10, cy / 10}, i % 2 ? p.secondary : p.accent, "ellipse");
        char number[8];
        // Gives "01" to "04".
        std::snprintf(number, sizeof number, "0%d", i + 1);
        toc.Text({cx * 40 / 100, y, cy / 10, cy / 10}, number, 18, white, true, "ctr", "ctr");
        // The title starts 14% of the height to the right of a circle that is 10% of the height
        // wide, leaving a gap of 4%.
        toc.Text({cx * 40 / 100 + cy * 14 / 100, y, cx * 40 / 100, cy / 10}, sections[i], 24, ink,
                 true, "l", "ctr");
    }
    slides.push_back(toc.Xml());

    for (int i = 0; i < 3; ++i) {
        Slide s("#ffffff");
        s.Shape({0, 0, cx, cy * 14 / 100}, p.light);
        s.Shape({cx / 20, cy * 4 / 100, cx / 120, cy * 6 / 100}, p.primary);
        s.Text({cx / 14, cy * 3 / 100, cx * 8 / 10, cy * 8 / 100},
               std::string(sections[i]) + " · " + t.topic, 26, ink, true, "l", "ctr");
        for (int k = 0; k < 3; ++k) {
            // Three cards, each 28% of the width, step by 31%. On a slide 12192000 wide, k = 1
            // starts at 609600 + 3779520 = 4389120, leaving 3% between cards.
            long x = cx / 20 + k * (cx * 31 / 100);
            s.Shape({x, cy * 24 / 100, cx * 28 / 100, cy * 56 / 100}, p.light, "roundRect");
            // A thin stripe tops each card; the middle card's stripe is in the accent colour.
            s.Shape({x, cy * 24 / 100, cx * 28 / 100, cy * 2 / 100}, k == 1 ? p.accent : p.primary);
            s.Text({x + cx / 60, cy * 30 / 100, cx * 25 / 100, cy * 8 / 100},
                   std::string("要点 ") + static_cast<char>('A' + k), 22, p.primary, true);
            s.Text({x + cx / 60, cy * 40 / 100, cx * 25 / 100, cy * 36 / 100},
                   "在此输入具体内容，简明扼要地说明这一部分的重点，建议每段不超过三行。", 14,
                   muted);
        }
        slides.push_back(s.Xml());
    }

    // The closing slide has the secondary colour as background and a centred thank-you text.
    Slide end(p.secondary);
    end.Shape({-cx / 10, cy * 50 / 100, cx * 40 / 100, cx * 40 / 100}, p.primary, "ellipse", 70);
    end.Text({0, cy * 36 / 100, cx, cy * 16 / 100}, "感谢观看", 54, white, true, "ctr", "ctr");
    end.Text({0, cy * 54 / 100, cx, cy * 8 / 100}, "THANK YOU FOR WATCHING", 18, white, false,
             "ctr");
    slides.push_back(end.Xml());
    return slides;
}

std::vector<ZipEntry> PresentationParts(const Template& t, bool largeMedia) {
    bool poster = t.category == Category::Ad;
    // 12192000 by 6858000 EMU is 13.333 by 7.5 inches.
    long cx = poster ? 7560000 : 12192000;  // A4 portrait or 16:9
    long cy = poster ? 10692000 : 6858000;
    std::vector<std::string> slides = PresentationSlides(t, cx, cy);

    std::string overrides =
        Override("/ppt/presentation.xml", "presentationml.presentation.main+xml") +
        Override("/ppt/slideMasters/slideMaster1.xml", "presentationml.slideMaster+xml") +
        Override("/ppt/slideLayouts/slideLayout1.xml", "presentationml.slideLayout+xml") +
        Override("/ppt/theme/theme1.xml", "theme+xml") +
        Override("/ppt/presProps.xml", "presentationml.presProps+xml") +
        Override("/ppt/viewProps.xml", "presentationml.viewProps+xml") +
        Override("/ppt/tableStyles.xml", "presentationml.tableStyles+xml");
    std::string slideIds;
    std::string presRels =
        Rel("rId1", "slideMaster", "slideMasters/slideMaster1.xml") +
        Rel("rId2", "theme", "theme/theme1.xml") + Rel("rId3", "presProps", "presProps.xml") +
        Rel("rId4", "viewProps", "viewProps.xml") + Rel("rId5", "tableStyles", "tableStyles.xml");
    // Slide relationships start at rId6 because rId1 to rId5 are taken by the master, the theme
    // and the three property parts above.
    constexpr size_t kFirstSlideRel = 6;
    for (size_t i = 0; i < slides.size(); ++i) {
        std::string n = std::to_string(i + 1);
        std::string rel = "rId" + std::to_string(i + kFirstSlideRel);
        overrides += Override("/ppt/slides/slide" + n + ".xml", "presentationml.slide+xml");
        // Slide ids start at 256, the lowest value PresentationML allows, so six slides get ids
        // 256 to 261. Their order in this list is the slide order.
        slideIds += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"" + rel + "\"/>";
        presRels += Rel(rel, "slide", "slides/slide" + n + ".xml");
    }
    // ns is used only for the two small property parts below; the larger parts spell out their
    // namespaces themselves.
    std::string ns =
        std::string("xmlns:a=\"") + kNsA + "\" xmlns:r=\"" + kNsR + "\" xmlns:p=\"" + kNsP + "\"";
    std::string presentation =
        std::string(kXmlHead) + "<p:presentation xmlns:a=\"" + kNsA + "\" xmlns:r=\"" + kNsR +
        "\" xmlns:p=\"" + kNsP +
        "\" saveSubsetFonts=\"1\"><p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" "
        "r:id=\"rId1\"/></p:sldMasterIdLst><p:sldIdLst>" +
        slideIds + "</p:sldIdLst><p:sldSz cx=\"" + std::to_string(cx) + "\" cy=\"" +
        std::to_string(cy) + "\"/><p:notesSz cx=\"6858000\" cy=\"9144000\"/></p:presentation>";

    std::vector<ZipEntry> parts;
    parts.push_back({"[Content_Types].xml", ContentTypes(overrides, largeMedia)});
    parts.push_back({"_rels/.rels", PackageRels("ppt/presentation.xml")});
    parts.push_back({"docProps/core.xml", CoreProps(t)});
    parts.push_back({"docProps/app.xml", AppProps("Microsoft Office PowerPoint")});
    parts.push_back({"ppt/presentation.xml", presentation});
    parts.push_back({"ppt/_rels/presentation.xml.rels", Rels(presRels)});
    parts.push_back({"ppt/slideMasters/slideMaster1.xml", SlideMaster()});
    // The master's rels must give the layout rId1, the id used by the master's layout list.
    parts.push_back({"ppt/slideMasters/_rels/slideMaster1.xml.rels",
                     Rels(Rel("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml") +
                          Rel("rId2", "theme", "../theme/theme1.xml"))});
    parts.push_back({"ppt/slideLayouts/slideLayout1.xml", SlideLayout()});
    parts.push_back({"ppt/slideLayouts/_rels/slideLayout1.xml.rels",
                     Rels(Rel("rId1", "slideMaster", "../slideMasters/slideMaster1.xml"))});
    // The theme uses the same palette as the slides, so scheme colours match the drawn shapes.
    parts.push_back({"ppt/theme/theme1.xml", Theme(PaletteAt(t.paletteIndex))});
    parts.push_back(
        {"ppt/presProps.xml", std::string(kXmlHead) + "<p:presentationPr " + ns + "/>"});
    parts.push_back(
        {"ppt/viewProps.xml", std::string(kXmlHead) + "<p:viewPr " + ns +
                                  "><p:normalViewPr><p:restoredLeft sz=\"15620\"/>"
                                  "<p:restoredTop sz=\"94660\"/></p:normalViewPr>"
                                  "<p:gridSpacing cx=\"72008\" cy=\"72008\"/></p:viewPr>"});
    parts.push_back(
        {"ppt/tableStyles.xml", std::string(kXmlHead) + "<a:tblStyleLst xmlns:a=\"" + kNsA +
                                    "\" def=\"{5C22544A-7EE6-4342-B048-85BDC9FD1C3A}\"/>"});
    // Each slide's part name, slide<n>.xml, matches the override and presentation relationship
    // written above. Each slide also gets a rels part linking it to the single layout.
    for (size_t i = 0; i < slides.size(); ++i) {
        std::string n = std::to_string(i + 1);
        parts.push_back({"ppt/slides/slide" + n + ".xml", slides[i]});
        parts.push_back({"ppt/slides/_rels/slide" + n + ".xml.rels",
                         Rels(Rel("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"))});
    }
    return parts;
}

// ---- word-processing documents --------------------------------------------------------

std::string Run(const std::string& text, int halfPoints, const std::string& color, bool bold) {
    // The run size is in half-points, so 22 gives 11 pt and 40 gives 20 pt. The text is escaped,
    // and xml:space="preserve" keeps leading and trailing blanks.
    return "<w:r><w:rPr><w:rFonts w:ascii=\"Microsoft YaHei\" w:hAnsi=\"Microsoft YaHei\" "
           "w:eastAsia=\"宋体\"/>" +
           std::string(bold ? "<w:b/>" : "") + "<w:color w:val=\"" + color + "\"/><w:sz w:val=\"" +
           std::to_string(halfPoints) + "\"/></w:rPr><w:t xml:space=\"preserve\">" +
           XmlEscape(text) + "</w:t></w:r>";
}

std::string Paragraph(const std::string& text, int halfPoints = 22,
                      const std::string& color = "333333", bool bold = false,
                      const char* align = "both", int after = 120, bool indent = false) {
    return "<w:p><w:pPr><w:spacing w:after=\"" + std::to_string(after) +
           "\" w:line=\"360\" w:lineRule=\"auto\"/>" +
           (indent ? "<w:ind w:firstLineChars=\"200\" w:firstLine=\"440\"/>" : "") +
           "<w:jc w:val=\"" + align + "\"/></w:pPr>" + Run(text, halfPoints, color, bold) +
           "</w:p>";
}

std::string DocumentBody(const Template& t) {
    const Palette& p = PaletteAt(t.paletteIndex);
    std::string accent = Hex(p.primary);
    std::string body;
    // Contracts get a title, blanks for both parties, a preamble naming the topic, six numbered
    // clauses and signature lines. Other documents get a title, a subtitle and four headed
    // sections.
    if (t.category == Category::Contract) {
        body += Paragraph(t.topic, 40, "1F2937", true, "center", 360);
        body += Paragraph("合同编号：LM-2024-__________", 21, "6B7280", false, "right", 240);
        body += Paragraph("甲方：______________________________", 22);
        body += Paragraph("身份证号/统一社会信用代码：______________________", 22);
        body += Paragraph("乙方：______________________________", 22);
        body += Paragraph("身份证号/统一社会信用代码：______________________", 22, "333333", false,
                          "both", 240);
        body += Paragraph(
            "根据《中华人民共和国民法典》及有关法律法规的规定，甲乙双方在平等、自愿、"
            "公平、诚实信用的基础上，就" +
                t.topic + "相关事宜协商一致，订立本合同，以资共同遵守。",
            22, "333333", false, "both", 240, true);
        const char* clauses[][2] = {
            {"第一条  合同标的",
             "本合同标的的名称、数量、质量标准及交付方式，以双方确认的附件为准。"},
            {"第二条  价款与支付",
             "合同总价款为人民币____________元（大写：____________），"
             "乙方应于本合同签订之日起____日内支付。"},
            {"第三条  双方权利义务",
             "甲乙双方应当按照约定全面履行各自的义务，不得擅自变更或解除合同。"},
            {"第四条  违约责任",
             "任何一方违反本合同约定的，应向守约方支付合同总价款____%的违约金；"
             "造成损失的，还应赔偿损失。"},
            {"第五条  争议解决",
             "因本合同引起的争议，双方应协商解决；协商不成的，可向合同签订地人民法院起诉。"},
            {"第六条  其他", "本合同一式两份，甲乙双方各执一份，自双方签字（盖章）之日起生效。"},
        };
        for (const auto& clause : clauses) {
            // Clause headings take the palette's primary colour, while clause text stays dark grey
            // and indented.
            body += Paragraph(clause[0], 24, accent, true, "left", 80);
            body += Paragraph(clause[1], 22, "333333", false, "both", 200, true);
        }
        body += Paragraph(
            "甲方（签字/盖章）：________________        乙方（签字/盖章）：________________", 22,
            "333333", false, "left", 120);
        body += Paragraph("日期：______年____月____日                   日期：______年____月____日",
                          22);
        return body;
    }
    // The title is in the primary colour. The grey subtitle under it leaves 360 twentieths of a
    // point before the first heading.
    body += Paragraph(t.topic, 40, accent, true, "center", 120);
    body += Paragraph(t.sub + " · Lumat模板", 20, "8A94A6", false, "center", 360);
    const char* headings[] = {"一、基本情况", "二、主要内容", "三、具体安排", "四、总结与展望"};
    for (const char* heading : headings) {
        body += Paragraph(heading, 28, "1F2937", true, "left", 120);
        body += Paragraph(
            "在此处输入正文。本模板已设置好标题、正文与段落间距，直接替换文字即可使用；"
            "如需增加段落，复制本段后修改内容，格式会保持一致。",
            22, "333333", false, "both", 120, true);
        body +=
            Paragraph("可根据实际情况补充数据、图表或附件说明，使内容更加完整、清晰、有说服力。",
                      22, "333333", false, "both", 240, true);
    }
    body += Paragraph("Lumat模板 · 2024年12月", 20, "8A94A6", false, "right", 0);
    return body;
}

std::vector<ZipEntry> DocumentParts(const Template& t, bool largeMedia) {
    // pgSz of 11906 by 16838 twips is an A4 page.
    std::string document =
        std::string(kXmlHead) +
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
        "xmlns:r=\"" +
        kNsR + "\"><w:body>" + DocumentBody(t) +
        "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1440\" w:right=\"1588\" "
        "w:bottom=\"1440\" w:left=\"1588\" w:header=\"851\" w:footer=\"992\" w:gutter=\"0\"/>"
        "</w:sectPr></w:body></w:document>";
    // Only a Normal paragraph style is defined; all formatting is written directly on each run and
    // paragraph.
    std::string styles =
        std::string(kXmlHead) +
        "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Microsoft YaHei\" "
        "w:hAnsi=\"Microsoft YaHei\" w:eastAsia=\"宋体\"/><w:sz w:val=\"22\"/><w:lang "
        "w:val=\"en-US\" w:eastAsia=\"zh-CN\"/></w:rPr></w:rPrDefault><w:pPrDefault/>"
        "</w:docDefaults><w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\">"
        "<w:name w:val=\"Normal\"/><w:qFormat/></w:style></w:styles>";
    std::string overrides = Override("/word/document.xml", "wordprocessingml.document.main+xml") +
                            Override("/word/styles.xml", "wordprocessingml.styles+xml");
    std::vector<ZipEntry> parts;
    parts.push_back({"[Content_Types].xml", ContentTypes(overrides, largeMedia)});
    parts.push_back({"_rels/.rels", PackageRels("word/document.xml")});
    parts.push_back({"docProps/core.xml", CoreProps(t)});
    parts.push_back({"docProps/app.xml", AppProps("Microsoft Office Word")});
    parts.push_back({"word/document.xml", document});
    parts.push_back({"word/styles.xml", styles});
    // The document's only relationship points to the styles part.
    parts.push_back({"word/_rels/document.xml.rels", Rels(Rel("rId1", "styles", "styles.xml"))});
    return parts;
}

// ---- workbooks ---------------------------------------------------------------------------

struct SheetLayout {
    std::vector<std::string> columns;  // the first is a text column, the rest numbers
    std::vector<std::string> rows;
};

// The sub-category picks a fixed header and row list; any sub-category not listed here falls back
// to the last layout.
SheetLayout SheetFor(const Template& t) {
    if (t.sub == "人事管理")
        return {{"姓名", "基本工资", "绩效奖金", "补贴", "扣款"},
                {"张伟", "李娜", "王芳", "刘洋", "陈静", "杨磊", "赵敏", "黄强"}};
    if (t.sub == "销售统计")
        return {{"销售人员", "一季度", "二季度", "三季度", "四季度"},
                {"华东区", "华南区", "华北区", "西南区", "西北区", "东北区"}};
    if (t.sub == "项目管理")
        return {{"任务", "计划工时", "已用工时", "外包费用", "物料费用"},
                {"需求调研", "方案设计", "开发实施", "测试验收", "上线部署", "运营培训"}};
    if (t.sub == "仓储物流")
        return {{"物料名称", "期初库存", "本期入库", "本期出库", "损耗"},
                {"A4打印纸", "中性笔", "文件夹", "订书机", "硒鼓", "U盘", "计算器"}};
    if (t.sub == "生活记录")
        return {{"项目", "一月", "二月", "三月", "四月"},
                {"餐饮", "交通", "居住", "购物", "娱乐", "教育", "医疗"}};
    return {{"项目", "第一季度", "第二季度", "第三季度", "第四季度"},
            {"营业收入", "营业成本", "销售费用", "管理费用", "财务费用", "其他收益", "所得税"}};
}

// Text cells are inline strings, so no shared strings part is needed. style is an index into the
// cellXfs list of the styles part.
std::string Cell(const std::string& ref, const std::string& text, int style) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\" s=\"" + std::to_string(style) + "\"><is><t>" +
           XmlEscape(text) + "</t></is></c>";
}

std::vector<ZipEntry> WorkbookParts(const Template& t, bool largeMedia) {
    const Palette& p = PaletteAt(t.paletteIndex);
    SheetLayout layout = SheetFor(t);
    // Every layout has five columns, so columns is 6 and the sheet spans A to F.
    size_t columns = layout.columns.size() + 1;  // plus the total column
    // One letter per column, so this only covers columns A to Z.
    auto col = [](size_t i) { return std::string(1, static_cast<char>('A' + i)); };
    std::string lastCol = col(columns - 1);

    std::string rows;
    // Row 1 holds only the title in A1; the merge written below spreads it across the full width.
    rows += "<row r=\"1\" ht=\"36\" customHeight=\"1\">" + Cell("A1", t.topic, 1) + "</row>";
    rows += "<row r=\"2\" ht=\"24\" customHeight=\"1\">";
    for (size_t i = 0; i < layout.columns.size(); ++i)
        rows += Cell(col(i) + "2", layout.columns[i], 2);
    rows += Cell(lastCol + "2", "合计", 2) + "</row>";
    size_t r = 3;
    // Data rows start at row 3, and r ends one past the last data row, which becomes the totals
    // row. With eight rows, data fills rows 3 to 10 and the totals go in row 11.
    for (size_t k = 0; k < layout.rows.size(); ++k, ++r) {
        std::string n = std::to_string(r);
        rows += "<row r=\"" + n + "\">" + Cell("A" + n, layout.rows[k], 3);
        for (size_t i = 1; i < layout.columns.size(); ++i) {
            // Values depend on the template id, row and column, so each template shows its own
            // fixed numbers from 800 to 9999. For id 5, k = 0 and i = 1: 5*37 + 71 = 256, giving
            // 1056.
            int value = 800 + static_cast<int>((t.id * 37 + k * 131 + i * 71) % 9200);
            rows += "<c r=\"" + col(i) + n + "\" s=\"4\"><v>" + std::to_string(value) + "</v></c>";
        }
        // The last column sums the numeric columns of its row, e.g. SUM(B3:E3) when F is the total
        // column.
        rows += "<c r=\"" + lastCol + n + "\" s=\"5\"><f>SUM(B" + n + ":" + col(columns - 2) + n +
                ")</f></c></row>";
    }
    std::string total = std::to_string(r);
    rows += "<row r=\"" + total + "\">" + Cell("A" + total, "总计", 6);
    // Totals run from column B to the total column, each summing its data rows, e.g. SUM(F3:F10).
    for (size_t i = 1; i < columns; ++i)
        rows += "<c r=\"" + col(i) + total + "\" s=\"6\"><f>SUM(" + col(i) + "3:" + col(i) +
                std::to_string(r - 1) + ")</f></c>";
    rows += "</row>";

    // dimension covers A1 through the last column of the totals row. The first column is 18 wide
    // and the rest are 14.
    std::string sheet =
        std::string(kXmlHead) +
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"" +
        kNsR + "\"><dimension ref=\"A1:" + lastCol + total +
        "\"/><sheetViews><sheetView workbookViewId=\"0\" showGridLines=\"0\"/></sheetViews>"
        "<sheetFormatPr defaultRowHeight=\"20\"/><cols><col min=\"1\" max=\"1\" width=\"18\" "
        "customWidth=\"1\"/><col min=\"2\" max=\"" +
        std::to_string(columns) + "\" width=\"14\" customWidth=\"1\"/></cols><sheetData>" + rows +
        "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"A1:" + lastCol +
        "1\"/></mergeCells><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
        "header=\"0.3\" footer=\"0.3\"/></worksheet>";

    // Spreadsheet colours are ARGB, so an opaque "FF" alpha goes before the palette hex.
    std::string primary = "FF" + Hex(p.primary);
    std::string light = "FF" + Hex(p.light);
    std::string border =
        "<border><left style=\"thin\"><color rgb=\"FFD5DAE1\"/></left><right "
        "style=\"thin\"><color rgb=\"FFD5DAE1\"/></right><top style=\"thin\"><color "
        "rgb=\"FFD5DAE1\"/></top><bottom style=\"thin\"><color rgb=\"FFD5DAE1\"/>"
        "</bottom><diagonal/></border>";
    // cellXfs indices match the s attributes written above: 1 title, 2 header, 3 text cell, 4
    // number, 5 row total, 6 totals row. Fills 2 and 3 are the primary and light colours, and
    // format 164 shows two decimals with thousands separators.
    std::string styles =
        std::string(kXmlHead) +
        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"#,##0.00\"/></numFmts>"
        "<fonts count=\"4\"><font><sz val=\"11\"/><name val=\"等线\"/><family val=\"2\"/></font>"
        "<font><b/><sz val=\"16\"/><color rgb=\"" +
        primary +
        "\"/><name val=\"等线\"/><family val=\"2\"/></font>"
        "<font><b/><sz val=\"11\"/><color rgb=\"FFFFFFFF\"/><name val=\"等线\"/><family "
        "val=\"2\"/></font>"
        "<font><b/><sz val=\"11\"/><name val=\"等线\"/><family val=\"2\"/></font></fonts>"
        "<fills count=\"4\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
        "patternType=\"gray125\"/></fill><fill><patternFill patternType=\"solid\"><fgColor rgb=\"" +
        primary +
        "\"/><bgColor indexed=\"64\"/></patternFill></fill><fill><patternFill "
        "patternType=\"solid\"><fgColor rgb=\"" +
        light +
        "\"/><bgColor indexed=\"64\"/></patternFill>"
        "</fill></fills><borders "
        "count=\"2\"><border><left/><right/><top/><bottom/><diagonal/></border>" +
        border +
        "</borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
        "borderId=\"0\"/></cellStyleXfs><cellXfs count=\"7\">"
        "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
        "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\" "
        "applyAlignment=\"1\"><alignment horizontal=\"center\" vertical=\"center\"/></xf>"
        "<xf numFmtId=\"0\" fontId=\"2\" fillId=\"2\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" "
        "applyFill=\"1\" applyBorder=\"1\" applyAlignment=\"1\"><alignment horizontal=\"center\" "
        "vertical=\"center\"/></xf>"
        "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"1\" xfId=\"0\" applyBorder=\"1\"/>"
        "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"1\" xfId=\"0\" "
        "applyNumberFormat=\"1\" applyBorder=\"1\"/>"
        "<xf numFmtId=\"164\" fontId=\"3\" fillId=\"3\" borderId=\"1\" xfId=\"0\" "
        "applyNumberFormat=\"1\" applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\"/>"
        "<xf numFmtId=\"164\" fontId=\"3\" fillId=\"3\" borderId=\"1\" xfId=\"0\" "
        "applyNumberFormat=\"1\" applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\"/>"
        "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
        "</cellStyles></styleSheet>";
    // fullCalcOnLoad asks the reader to compute the formulas on opening, since the formula cells
    // carry no cached values.
    std::string workbook =
        std::string(kXmlHead) +
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"" +
        kNsR +
        "\"><bookViews><workbookView/></bookViews><sheets><sheet "
        "name=\"明细\" sheetId=\"1\" r:id=\"rId1\"/></sheets><calcPr calcId=\"191029\" "
        "fullCalcOnLoad=\"1\"/></workbook>";
    // Only the workbook, sheet and styles need overrides here; ContentTypes adds the core and app
    // properties itself.
    std::string overrides = Override("/xl/workbook.xml", "spreadsheetml.sheet.main+xml") +
                            Override("/xl/worksheets/sheet1.xml", "spreadsheetml.worksheet+xml") +
                            Override("/xl/styles.xml", "spreadsheetml.styles+xml");
    std::vector<ZipEntry> parts;
    parts.push_back({"[Content_Types].xml", ContentTypes(overrides, largeMedia)});
    parts.push_back({"_rels/.rels", PackageRels("xl/workbook.xml")});
    parts.push_back({"docProps/core.xml", CoreProps(t)});
    parts.push_back({"docProps/app.xml", AppProps("Microsoft Excel")});
    parts.push_back({"xl/workbook.xml", workbook});
    parts.push_back(
        {"xl/_rels/workbook.xml.rels", Rels(Rel("rId1", "worksheet", "worksheets/sheet1.xml") +
                                            Rel("rId2", "styles", "styles.xml"))});
    parts.push_back({"xl/worksheets/sheet1.xml", sheet});
    parts.push_back({"xl/styles.xml", styles});
    return parts;
}

}  // namespace

// Any extension other than pptx and xlsx gets a word-processing document.
std::vector<ZipEntry> OfficeParts(const Template& t, bool largeMedia) {
    if (t.ext == "pptx")
        return PresentationParts(t, largeMedia);
    if (t.ext == "xlsx")
        return WorkbookParts(t, largeMedia);
    return DocumentParts(t, largeMedia);
}

// Follows the same extension choice as OfficeParts and places the media part beside that package's
// main part. The ".bin" name matches the default content type that ContentTypes adds when
// largeMedia is set.
std::string LargeMediaName(const Template& t) {
    if (t.ext == "pptx")
        return "ppt/media/media1.bin";
    if (t.ext == "xlsx")
        return "xl/media/media1.bin";
    return "word/media/media1.bin";
}

std::string XmlEscape(const std::string& text) {
    // The five markup characters, written as the entities every XML reader knows.
    return HtmlEscape(text);
}

}  // namespace lumat::devstore
