/*
 * Builds what the client's toolbox pop-up downloads from the store. Tools() is one static table
 * read by the other functions. SkinXml turns it into an XML layout with one Row per tool, and
 * ToolIcon draws each tool's icon. BuildToolboxPackage zips the layout, the icons and two
 * progress-bar images with kToolboxPassword. ToolInstaller and ClientInstaller return POSIX shell
 * scripts as text; ToolInstaller finds its script by the installer file name that a row carries.
 */
#include "devstore/server/toolbox_package.h"

#include "devstore/server/ooxml.h"
#include "devstore/server/raster.h"
#include "devstore/server/zip_util.h"

namespace lumat::devstore {

namespace {

// Each tool's icon: a rounded square in the tool's colours with a white glyph.
std::string ToolIcon(const std::string& key) {
    Canvas c(80, 80);
    struct Colors {
        const char* top;
        const char* bottom;
    };
    // Colours are picked by key; any key not listed, here tutorial, gets the last pair and the
    // round play glyph of the final branch.
    Colors colors = key == "pdf-convert" ? Colors{"#ff6b5f", "#e2383f"}
                    : key == "capture"   ? Colors{"#4f8bff", "#2f5fe0"}
                    : key == "reader"    ? Colors{"#ffae42", "#f07f13"}
                    : key == "zip"       ? Colors{"#9b7bff", "#6f4ee6"}
                                         : Colors{"#2fc6a0", "#14977a"};
    // The gradient fills the whole canvas first; glyphs go over it before the final ClipRoundRect
    // with radius 18.
    c.VerticalGradient(ParseColor(colors.top), ParseColor(colors.bottom));
    Rgba white = ParseColor("#ffffff");
    Rgba soft = ParseColor("#ffffff", 150);
    if (key == "pdf-convert") {
        c.RoundRect(22, 14, 36, 52, 5, white);
        c.Triangle(46, 14, 58, 14, 58, 26, ParseColor(colors.bottom));
        c.RoundRect(28, 34, 24, 4, 2, ParseColor(colors.bottom));
        c.RoundRect(28, 43, 24, 4, 2, ParseColor(colors.bottom));
        c.RoundRect(28, 52, 16, 4, 2, ParseColor(colors.bottom));
    } else if (key == "capture") {
        c.RoundRect(14, 24, 52, 36, 8, white);
        c.RoundRect(28, 17, 24, 10, 4, white);
        c.Ellipse(40, 42, 12, 12, ParseColor(colors.bottom));
        c.Ellipse(40, 42, 6, 6, soft);
    } else if (key == "reader") {
        c.RoundRect(14, 18, 25, 44, 4, white);
        c.RoundRect(41, 18, 25, 44, 4, white);
        c.RoundRect(19, 28, 15, 3, 1.5, ParseColor(colors.bottom));
        c.RoundRect(46, 28, 15, 3, 1.5, ParseColor(colors.bottom));
        c.RoundRect(19, 36, 15, 3, 1.5, ParseColor(colors.bottom));
        c.RoundRect(46, 36, 15, 3, 1.5, ParseColor(colors.bottom));
    } else if (key == "zip") {
        c.RoundRect(18, 16, 44, 48, 6, white);
        // Four 8 by 4 bars stepped 7 pixels apart, at y = 18, 25, 32 and 39, above the 14 by 12
        // block at y = 46.
        for (int i = 0; i < 4; ++i) c.RoundRect(36, 18 + i * 7, 8, 4, 1, ParseColor(colors.bottom));
        c.RoundRect(33, 46, 14, 12, 3, ParseColor(colors.bottom));
    } else {
        c.Ellipse(40, 40, 24, 24, white);
        c.Triangle(34, 28, 34, 52, 54, 40, ParseColor(colors.bottom));
    }
    c.ClipRoundRect(0, 0, 80, 80, 18);
    return c.Png();
}

// A 100 by 6 pill, its radius 3 being half its height; the two bars fill the bkimage and foreimage
// of each row's 6-high Progress.
std::string Bar(const char* color) {
    Canvas c(100, 6);
    c.RoundRect(0, 0, 100, 6, 3, ParseColor(color));
    return c.Png();
}

// The row's userdata carries the tool as key=value; pairs. A web tool gives
// url=BASE/tools/pdf-convert.html; for storeBase BASE, and reader gives
// regedit=LumatReader;exe=LumatReader;installer=LumatReader_Setup.exe;setupcommond=/S /silent;.
// Props, name and description pass through XmlEscape because they land inside attribute values.
// The icon path icons/KEY.png must match the entry name BuildToolboxPackage gives each icon.
std::string Row(const Tool& tool, const std::string& storeBase) {
    std::string props;
    if (tool.web) {
        props = "url=" + storeBase + "/tools/" + tool.key + ".html;";
    } else {
        props = "regedit=" + tool.regedit + ";exe=" + tool.exe + ";installer=" + tool.installer +
                ";setupcommond=" + tool.setupCommand + ";";
    }
    return "    <ListContainerElement height=\"64\" userdata=\"" + XmlEscape(props) +
           "\">\n"
           "      <HorizontalLayout>\n"
           "        <Control width=\"40\" height=\"40\" padding=\"16,12,0,12\" bkimage=\"icons/" +
           tool.key +
           ".png\" />\n"
           "        <VerticalLayout padding=\"12,12,8,12\">\n"
           "          <Label text=\"" +
           XmlEscape(tool.name) +
           "\" font=\"1\" height=\"20\" textcolor=\"#FF1F2937\" endellipsis=\"true\" />\n"
           "          <Label text=\"" +
           XmlEscape(tool.description) +
           "\" font=\"0\" height=\"18\" textcolor=\"#FF8A94A6\" endellipsis=\"true\" />\n"
           "        </VerticalLayout>\n"
           "        <VerticalLayout width=\"76\" padding=\"0,18,16,18\">\n"
           "          <Button name=\"button\" text=\"" +
           std::string(tool.web ? "了解" : "获取") +
           "\" height=\"28\" font=\"0\" textcolor=\"#FF2F6BFF\" hottextcolor=\"#FFFFFFFF\" "
           "bkcolor=\"#FFEEF3FF\" hotbkcolor=\"#FF2F6BFF\" pushedbkcolor=\"#FF2354D6\" "
           "disabledtextcolor=\"#FFB0B8C6\" borderround=\"14,14\" />\n"
           "          <Progress name=\"progress\" visible=\"false\" height=\"6\" "
           "padding=\"0,11,0,11\" "
           "min=\"0\" max=\"100\" value=\"0\" bkimage=\"images/progress_bk.png\" "
           "foreimage=\"images/progress_fore.png\" />\n"
           "        </VerticalLayout>\n"
           "      </HorizontalLayout>\n"
           "    </ListContainerElement>\n";
}

// Rows follow the order of Tools(); the List's userdata holds captions keyed open, get, learn and
// installing.
std::string SkinXml(const std::string& storeBase) {
    std::string rows;
    for (const auto& tool : Tools()) rows += Row(tool, storeBase);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Window size=\"340,388\" roundcorner=\"3,3\">\n"
           "  <Font id=\"0\" name=\"Noto Sans CJK SC\" size=\"12\" default=\"true\" />\n"
           "  <Font id=\"1\" name=\"Noto Sans CJK SC\" size=\"13\" bold=\"true\" />\n"
           "  <VerticalLayout bkcolor=\"#FFFFFFFF\" bordersize=\"1\" bordercolor=\"#FFE3E7EE\">\n"
           "    <HorizontalLayout height=\"44\" bkcolor=\"#FFF7F9FC\">\n"
           "      <Label text=\"工具箱\" font=\"1\" textcolor=\"#FF1F2937\" padding=\"16,0,0,0\" "
           "/>\n"
           "      <Label text=\"提升办公效率的小工具\" font=\"0\" textcolor=\"#FF8A94A6\" "
           "align=\"right\" padding=\"0,0,16,0\" />\n"
           "    </HorizontalLayout>\n"
           "    <List name=\"list\" userdata=\"open=打开;get=获取;learn=了解;installing=安装中\" "
           "header=\"hidden\" vscrollbar=\"true\" itemhotbkcolor=\"#FFF5F7FB\" "
           "itemselectedbkcolor=\"#FFF5F7FB\">\n" +
           rows +
           "    </List>\n"
           "  </VerticalLayout>\n"
           "</Window>\n";
}

// Wraps text in single quotes, inside which the shell expands nothing; each embedded quote becomes
// '\'' (close, escaped quote, reopen), so it's turns into 'it'\''s'.
std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace

// Built once on first call; the static lives until exit, so references from Tools() and pointers
// from FindTool stay valid. Fields follow Tool's order: key, name, description, web, then regedit,
// exe, installer and setupCommand, which stay empty for web tools.
const std::vector<Tool>& Tools() {
    static const std::vector<Tool> tools = {
        {"pdf-convert", "PDF在线转换", "PDF与Word、Excel、PPT互转", true, "", "", "", ""},
        {"capture", "Lumat截图", "截图、标注、贴图，一键分享", false, "LumatCapture",
         "LumatCapture", "LumatCapture_Setup.exe", "/S"},
        {"reader", "Lumat阅读器", "轻快打开PDF与电子书", false, "LumatReader", "LumatReader",
         "LumatReader_Setup.exe", "/S /silent"},
        {"zip", "Lumat解压", "支持ZIP、RAR、7Z等格式", false, "LumatZip", "LumatZip",
         "LumatZip_Setup.exe", "/S"},
        {"tutorial", "模板使用教程", "三分钟学会修改模板", true, "", "", "", ""},
    };
    return tools;
}

// Linear search by exact, case-sensitive key; nullptr when none matches.
const Tool* FindTool(const std::string& key) {
    for (const auto& tool : Tools())
        if (tool.key == key)
            return &tool;
    return nullptr;
}

// One icon is added per tool, so every bkimage a Row names exists in the archive.
std::string BuildToolboxPackage(const std::string& storeBase) {
    std::vector<ZipEntry> entries;
    entries.push_back({"skin.xml", SkinXml(storeBase)});
    for (const auto& tool : Tools())
        entries.push_back({"icons/" + tool.key + ".png", ToolIcon(tool.key)});
    entries.push_back({"images/progress_bk.png", Bar("#e5e7eb")});
    entries.push_back({"images/progress_fore.png", Bar("#2f6bff")});
    return MakeZip(entries, kToolboxPassword);
}

// Only program tools have installers; the file name must equal Tool::installer exactly, and
// nullopt means no tool matched. In the script, name, key and exe are set with ShellQuote. The
// here-document's unquoted EOF lets $name expand at install time, while \$text is left for the
// launcher to expand when it runs. sed doubles backslashes and escapes double quotes in the folder
// before it becomes a quoted .reg value. The hive gets REGEDIT4 only when empty, and if its folder
// or file cannot be made, that step is skipped without tripping set -eu.
std::optional<std::string> ToolInstaller(const std::string& fileName) {
    for (const auto& tool : Tools()) {
        if (tool.web || tool.installer != fileName)
            continue;
        // A demonstration installer: it puts a small launcher into the tools folder and
        // records that folder as Path under Software\<key> of the machine hive, under the
        // hive's lock, so the toolbox then offers to open the tool.
        return "#!/bin/sh\n"
               "# " +
               tool.name +
               " - installer of the Lumat toolbox demo.\n"
               "set -eu\n"
               "name=" +
               ShellQuote(tool.name) +
               "\n"
               "key=" +
               ShellQuote(tool.regedit) +
               "\n"
               "exe=" +
               ShellQuote(tool.exe) +
               "\n"
               "dest=\"${XDG_DATA_HOME:-$HOME/.local/share}/lumat-tools/$key\"\n"
               "mkdir -p \"$dest\"\n"
               "cat > \"$dest/$exe\" <<EOF\n"
               "#!/bin/sh\n"
               "text=\"$name (Lumat toolbox demo)\"\n"
               "if command -v zenity >/dev/null 2>&1; then zenity --info --text=\"\\$text\"\n"
               "elif command -v notify-send >/dev/null 2>&1; then notify-send \"\\$text\"\n"
               "else echo \"\\$text\"; fi\n"
               "EOF\n"
               "chmod +x \"$dest/$exe\"\n"
               "hive=\"${LUMAT_MACHINE_HIVE:-/etc/lumat/machine.reg}\"\n"
               "if mkdir -p \"$(dirname \"$hive\")\" 2>/dev/null && touch \"$hive\" 2>/dev/null; "
               "then\n"
               "  escaped=$(printf '%s' \"$dest\" | sed 's/\\\\/\\\\\\\\/g; s/\"/\\\\\"/g')\n"
               "  flock \"$hive.lock\" sh -c '\n"
               "    [ -s \"$1\" ] || printf \"REGEDIT4\\n\" > \"$1\"\n"
               "    printf \"\\n[Software\\\\%s]\\n\\\"Path\\\"=\\\"%s\\\"\\n\" \"$2\" \"$3\" >> "
               "\"$1\"\n"
               "  ' sh \"$hive\" \"$key\" \"$escaped\"\n"
               "fi\n"
               "echo \"$name installed in $dest\"\n";
    }
    return std::nullopt;
}

// Shows the version in a zenity dialog when zenity is on the PATH, otherwise echoes it; nothing is
// installed.
std::string ClientInstaller(const std::string& version) {
    return "#!/bin/sh\n"
           "# Lumat " +
           version +
           " - installer served by the local store (lumat-devstore).\n"
           "# The demo store has no real package to install; this only says what it would do.\n"
           "text=\"Lumat " +
           version +
           " 安装程序（演示）\"\n"
           "if command -v zenity >/dev/null 2>&1; then zenity --info --text=\"$text\"\n"
           "else echo \"$text\"; fi\n";
}

}  // namespace lumat::devstore
