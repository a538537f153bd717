/*
 * Turns a layout into a tree of controls. CDialogBuilder::Create takes XML text directly or reads
 * a file through the paint manager, and parses it. When the root is a Window element, it hands the
 * Window's settings, fonts and default attribute lists to the manager, then builds the first other
 * child. Builder walks the elements recursively: it creates each control, applies the manager's
 * defaults and then the element's own attributes, and adds child controls to containers. An
 * Include element is replaced by the tree of the layout it names, built by a nested Builder whose
 * depth counts include nesting, while the level keeps counting tree depth across includes.
 */
#include "uilib/ui_builder.h"

#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "uilib/ui_controls.h"
#include "uilib/ui_manager.h"
#include "uilib/ui_menu.h"
#include "uilib/ui_parse.h"
#include "uilib/wke_webkit.h"

namespace DuiLib {

using lumat::platform::WideToUtf8;

namespace {

// Layouts may include one another; a cycle stops at this depth.
constexpr int kMaxIncludeDepth = 8;

bool Is(const std::wstring& a, const wchar_t* b) {
    return a == b;
}

// Attributes are applied in document order, so a repeated name wins with its last value; unknown
// names are ignored. Opacity is clamped to a byte, e.g. "300" becomes 255 and "-5" becomes 0, and
// a colour that ParseColor rejects leaves the default text colour unchanged.
void ApplyWindowAttributes(const XmlNode& window, CPaintManagerUI* pm) {
    for (const auto& [name, value] : window.attributes) {
        if (Is(name, L"size")) {
            SIZE s = ParseSize(value);
            pm->SetInitSize(s.cx, s.cy);
        } else if (Is(name, L"caption")) {
            pm->SetCaptionRect(ParseRect(value));
        } else if (Is(name, L"sizebox")) {
            pm->SetSizeBox(ParseRect(value));
        } else if (Is(name, L"roundcorner")) {
            SIZE s = ParseSize(value);
            pm->SetRoundCorner(s.cx, s.cy);
        } else if (Is(name, L"mininfo")) {
            SIZE s = ParseSize(value);
            pm->SetMinInfo(s.cx, s.cy);
        } else if (Is(name, L"maxinfo")) {
            SIZE s = ParseSize(value);
            pm->SetMaxInfo(s.cx, s.cy);
        } else if (Is(name, L"showshadow")) {
            pm->SetShowShadow(ParseBool(value));
        } else if (Is(name, L"shadowsize")) {
            pm->SetShadowSize(ParseInt(value));
        } else if (Is(name, L"opacity") || Is(name, L"alpha")) {
            pm->SetOpacity(static_cast<BYTE>(std::clamp(ParseInt(value), 0, 255)));
        } else if (Is(name, L"defaultfontcolor")) {
            if (auto c = ParseColor(value))
                pm->SetDefaultTextColor(*c);
        }
    }
}

// A font without an id keeps id -1, so it is not registered and can only become the default font.
// One with id 0 becomes the default even without default="true". The size is 12 when none is
// given.
void ApplyFont(const XmlNode& node, CPaintManagerUI* pm) {
    int id = -1;
    std::wstring face;
    int size = 12;
    bool bold = false, underline = false, italic = false, isDefault = false;
    for (const auto& [name, value] : node.attributes) {
        if (Is(name, L"id"))
            id = ParseInt(value);
        else if (Is(name, L"name"))
            face = value;
        else if (Is(name, L"size"))
            size = ParseInt(value);
        else if (Is(name, L"bold"))
            bold = ParseBool(value);
        else if (Is(name, L"underline"))
            underline = ParseBool(value);
        else if (Is(name, L"italic"))
            italic = ParseBool(value);
        else if (Is(name, L"default"))
            isDefault = ParseBool(value);
    }
    if (id >= 0)
        pm->AddFont(id, face.c_str(), size, bold, underline, italic);
    if (isDefault || id == 0)
        pm->SetDefaultFont(face.c_str(), size, bold, underline, italic);
}

class Builder {
  public:
    Builder(IDialogBuilderCallback* callback, CPaintManagerUI* pm, int depth)
        : callback_(callback), pm_(pm), depth_(depth) {}

    // level: how deep the control would sit in the tree, the root being 1. A layout can be
    // no deeper than kMaxXmlDepth, but layouts including one another could add up to more;
    // whatever would sit below that depth is left out, so that building, laying out and
    // destroying the tree never recurse further.
    CControlUI* Build(const XmlNode& node, size_t level = 1) {
        // Returning null here drops this element and all of its children, because the caller's
        // container simply skips a null child.
        if (level > kMaxXmlDepth)
            return nullptr;
        if (Is(node.tag, L"Include"))
            return BuildInclude(node, level);
        // Built-in tags are tried first, so the callback is only asked for tag names
        // CreateBuiltinControl does not know.
        CControlUI* control = CreateBuiltinControl(node.tag.c_str());
        if (control == nullptr && callback_ != nullptr)
            control = callback_->CreateControl(node.tag.c_str());
        if (control == nullptr)
            return nullptr;
        // Defaults go in before the element's own attributes, so that an attribute written on the
        // element overrides the default for its tag.
        if (pm_ != nullptr) {
            if (const wchar_t* defaults = pm_->GetDefaultAttributeList(node.tag.c_str()))
                control->ApplyAttributeList(defaults);
        }
        for (const auto& [name, value] : node.attributes)
            control->SetAttribute(name.c_str(), value.c_str());
        // Only containers receive children; the children of a non-container element are never
        // built. A child that fails to build is skipped, and its later siblings are still added.
        if (auto* container = static_cast<CContainerUI*>(control->GetInterface(L"Container"))) {
            for (const XmlNode& child : node.children)
                if (CControlUI* c = Build(child, level + 1))
                    container->Add(c);
        }
        return control;
    }

  private:
    // The included root takes the Include element's own level rather than level + 1, so including
    // a layout adds no tree depth. An included Window contributes only its first control child;
    // its Font and Default elements are not applied. Every failure, whether a missing source, an
    // unreadable resource or bad XML, yields null, so the Include is left out.
    CControlUI* BuildInclude(const XmlNode& node, size_t level) {
        const std::wstring* source = node.Attribute(L"source");
        if (source == nullptr || pm_ == nullptr || depth_ >= kMaxIncludeDepth)
            return nullptr;
        auto bytes = pm_->ReadResource(*source);
        if (!bytes)
            return nullptr;
        auto doc = ParseXml(*bytes);
        if (!doc)
            return nullptr;
        // Each nesting raises depth_ by one, so once depth_ reaches kMaxIncludeDepth (8) no
        // further include is followed, which ends a layout including itself.
        Builder inner(callback_, pm_, depth_ + 1);
        if (Is(doc->tag, L"Window")) {
            for (const XmlNode& child : doc->children)
                if (!Is(child.tag, L"Font") && !Is(child.tag, L"Default") &&
                    !Is(child.tag, L"Image"))
                    return inner.Build(child, level);
            return nullptr;
        }
        return inner.Build(*doc, level);
    }

    IDialogBuilderCallback* callback_;
    CPaintManagerUI* pm_;
    int depth_;
};

}  // namespace

// Tags match exactly and with case, so "button" gives null. A null tag is treated as empty and
// also gives null.
CControlUI* CreateBuiltinControl(const wchar_t* tag) {
    std::wstring_view t(tag != nullptr ? tag : L"");
    if (t == L"Control")
        return new CControlUI;
    if (t == L"Container")
        return new CContainerUI;
    if (t == L"VerticalLayout")
        return new CVerticalLayoutUI;
    if (t == L"HorizontalLayout")
        return new CHorizontalLayoutUI;
    if (t == L"TabLayout")
        return new CTabLayoutUI;
    if (t == L"AnimationTabLayout")
        return new CAnimationTabLayoutUI;
    if (t == L"Label")
        return new CLabelUI;
    if (t == L"Text")
        return new CTextUI;
    if (t == L"Button")
        return new CButtonUI;
    if (t == L"Option")
        return new COptionUI;
    if (t == L"Edit")
        return new CEditUI;
    if (t == L"Progress")
        return new CProgressUI;
    if (t == L"GifAnim")
        return new CGifAnimUI;
    if (t == L"Picture")
        return new CPictureUI;
    if (t == L"List")
        return new CListUI;
    if (t == L"ListContainerElement")
        return new CListContainerElementUI;
    if (t == L"WkeWebkit")
        return new CWkeWebkitUI;
    if (t == L"Menu")
        return new CMenuUI;
    if (t == L"MenuElement")
        return new CMenuElementUI;
    return nullptr;
}

// The second parameter is not used.
CControlUI* CDialogBuilder::Create(const wchar_t* xml, const wchar_t*,
                                   IDialogBuilderCallback* callback, CPaintManagerUI* pm,
                                   CControlUI* parent) {
    if (xml == nullptr || *xml == 0)
        return nullptr;
    std::string text;
    // A leading '<' marks the argument as XML text; anything else is a resource name, which needs
    // a manager.
    if (xml[0] == L'<') {
        text = WideToUtf8(xml);
    } else {
        if (pm == nullptr)
            return nullptr;
        // The window keeps reading its images from the archive its layout came from, even
        // when another archive is made current later.
        pm->CaptureResources();
        auto bytes = pm->ReadResource(xml);
        if (!bytes)
            return nullptr;
        text = std::move(*bytes);
    }
    auto doc = ParseXml(text);
    if (!doc)
        return nullptr;
    Builder builder(callback, pm, 0);
    CControlUI* root = nullptr;
    if (Is(doc->tag, L"Window")) {
        if (pm != nullptr)
            ApplyWindowAttributes(*doc, pm);
        // Font and Default elements are applied wherever they appear among the Window's children,
        // even after the root. Only the first child that builds becomes the root, and later
        // control elements are ignored.
        for (const XmlNode& child : doc->children) {
            if (Is(child.tag, L"Font")) {
                if (pm != nullptr)
                    ApplyFont(child, pm);
            } else if (Is(child.tag, L"Default")) {
                const std::wstring* name = child.Attribute(L"name");
                const std::wstring* value = child.Attribute(L"value");
                if (pm != nullptr && name != nullptr && value != nullptr)
                    pm->AddDefaultAttributeList(name->c_str(), value->c_str());
            } else if (Is(child.tag, L"Image")) {
                // Images load when first drawn; a preload list changes nothing.
            } else if (root == nullptr) {
                root = builder.Build(child);
            }
        }
    } else {
        root = builder.Build(*doc);
    }
    // A parent that is not a container does not receive the root; the root is still returned and
    // is not attached.
    if (root != nullptr && parent != nullptr) {
        if (auto* container = static_cast<CContainerUI*>(parent->GetInterface(L"Container")))
            container->Add(root);
    }
    return root;
}

}  // namespace DuiLib
