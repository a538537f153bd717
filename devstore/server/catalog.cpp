/*
 * Builds the store's fixed template list from static tables of sections, topics and styles. For
 * each category, the Catalog constructor walks the sections in order and numbers templates from
 * that category's first id. It picks each style by a formula on the running index, and Spread
 * derives flags and counts so they come out the same on every run. A few ids then get a large
 * media size. Template methods turn id, slug and ext into download and thumbnail paths, and the
 * free functions map categories to keys, names and palettes.
 */
#include "devstore/server/catalog.h"

#include <array>

namespace lumat::devstore {

namespace {

// name goes into titles and Template::topic; slug goes into the file name.
struct Topic {
    const char* name;
    const char* slug;
};

// One subcategory: its name becomes Template::sub, and its topics are numbered in list order.
struct Section {
    const char* sub;
    std::vector<Topic> topics;
};

// Supplies the title prefix and the start of the slug.
struct Style {
    const char* name;
    const char* slug;
    int palette;  // the look that goes with the style's name
};

// Twelve entries of four colour strings. PaletteAt wraps any index by this size.
const std::array<Palette, 12> kPalettes = {{
    {"#2f6bff", "#173a8c", "#ffb547", "#eef3ff"},  // 0 business blue
    {"#1d4ed8", "#0b1b4d", "#22d3ee", "#ecf3ff"},  // 1 tech blue
    {"#12a37f", "#0b5e4a", "#ffd166", "#e9f8f3"},  // 2 fresh green
    {"#9b1c1c", "#5c0f0f", "#e2b857", "#fbf3ea"},  // 3 chinese red and gold
    {"#8e7f7a", "#4f4643", "#c9b7a7", "#f5f1ee"},  // 4 morandi
    {"#1f2430", "#0e1118", "#d1d5db", "#f3f4f6"},  // 5 black and white
    {"#7b5cff", "#ff5c8a", "#ffd23f", "#f3efff"},  // 6 gradient
    {"#00a3c4", "#005f73", "#ee9b00", "#e6f7fa"},  // 7 flat teal
    {"#e63946", "#1d3557", "#f1c453", "#fff1f1"},  // 8 guochao
    {"#8ab17d", "#5f7f52", "#f4a261", "#f6faf3"},  // 9 japanese
    {"#264653", "#2a9d8f", "#e76f51", "#eef5f5"},  // 10 magazine
    {"#ff7a00", "#333f50", "#2ec4b6", "#fff4ea"},  // 11 geometric orange
}};

// Twelve styles, each paired with the palette of the same index.
const std::vector<Style> kPptStyles = {
    {"简约商务风", "business", 0}, {"科技蓝", "tech-blue", 1}, {"清新绿", "fresh-green", 2},
    {"中国风", "chinese", 3},      {"莫兰迪", "morandi", 4},   {"极简黑白", "minimal", 5},
    {"渐变炫彩", "gradient", 6},   {"扁平化", "flat", 7},      {"国潮红", "guochao", 8},
    {"日系小清新", "japanese", 9}, {"杂志风", "magazine", 10}, {"几何风", "geometric", 11},
};

// Six sections of six topics give 36 PPT templates with ids 1001 to 1036.
const std::vector<Section> kPpt = {
    {"工作汇报",
     {{"年终总结汇报", "annual-summary"},
      {"季度工作汇报", "quarterly-report"},
      {"述职报告", "duty-report"},
      {"项目进度汇报", "project-progress"},
      {"月度工作总结", "monthly-summary"},
      {"部门年度规划", "department-plan"}}},
    {"商业计划",
     {{"创业商业计划书", "business-plan"},
      {"融资路演", "roadshow"},
      {"产品发布会", "product-launch"},
      {"市场分析报告", "market-analysis"},
      {"公司战略规划", "strategy"},
      {"品牌推广方案", "brand-promotion"}}},
    {"教育培训",
     {{"公开课课件", "open-class"},
      {"新员工入职培训", "onboarding"},
      {"安全知识培训", "safety-training"},
      {"读书分享会", "book-sharing"},
      {"语文说课", "lesson-talk"},
      {"家长会", "parents-meeting"}}},
    {"毕业答辩",
     {{"毕业论文答辩", "thesis-defense"},
      {"开题报告", "proposal"},
      {"学术研究汇报", "research-report"},
      {"课题结题汇报", "project-closing"},
      {"研究生复试", "graduate-interview"},
      {"实习总结", "internship-summary"}}},
    {"营销策划",
     {{"活动策划方案", "event-plan"},
      {"新媒体运营方案", "new-media"},
      {"双十一营销", "double-eleven"},
      {"618大促方案", "mid-year-sale"},
      {"直播带货策划", "live-commerce"},
      {"品牌周年庆", "anniversary"}}},
    {"企业宣传",
     {{"企业简介", "company-profile"},
      {"公司介绍", "company-intro"},
      {"招商加盟", "franchise"},
      {"团队介绍", "team-intro"},
      {"产品介绍手册", "product-brochure"},
      {"企业文化建设", "culture"}}},
};

const std::vector<Style> kWordStyles = {
    {"简约", "simple", 0}, {"精美", "elegant", 6},   {"正式", "formal", 1},
    {"清新", "fresh", 2},  {"商务", "business", 10},
};

// Six sections of five topics give 30 Word templates with ids 2001 to 2030.
const std::vector<Section> kWord = {
    {"求职简历",
     {{"应届生求职简历", "graduate-resume"},
      {"互联网运营简历", "operation-resume"},
      {"设计师个人简历", "designer-resume"},
      {"教师求职简历", "teacher-resume"},
      {"财务会计简历", "accountant-resume"}}},
    {"党政公文",
     {{"工作请示", "request-report"},
      {"会议纪要", "meeting-minutes"},
      {"红头文件", "official-document"},
      {"情况说明", "statement"},
      {"工作函", "work-letter"}}},
    {"总结报告",
     {{"调研报告", "survey-report"},
      {"可行性研究报告", "feasibility"},
      {"实习报告", "internship-report"},
      {"个人述职报告", "personal-duty"},
      {"自查报告", "self-inspection"}}},
    {"策划方案",
     {{"活动策划书", "activity-plan"},
      {"社团招新策划书", "club-recruit"},
      {"年会策划方案", "annual-party"},
      {"商业策划书", "commercial-plan"},
      {"促销活动方案", "promotion-plan"}}},
    {"教案课件",
     {{"小学数学教案", "math-lesson"},
      {"初中语文教案", "chinese-lesson"},
      {"英语课时教案", "english-lesson"},
      {"幼儿园教案", "kindergarten-lesson"},
      {"体育课教案", "pe-lesson"}}},
    {"行政文书",
     {{"员工手册", "employee-handbook"},
      {"请假条", "leave-note"},
      {"辞职信", "resignation"},
      {"收入证明", "income-proof"},
      {"邀请函", "invitation-letter"}}},
};

const std::vector<Style> kExcelStyles = {
    {"通用", "general", 2}, {"自动计算", "auto", 0}, {"可视化", "chart", 7},
    {"智能", "smart", 1},   {"简洁", "clean", 5},
};

// Thirty Excel templates with ids 3001 to 3030.
const std::vector<Section> kExcel = {
    {"财务报表",
     {{"资产负债表", "balance-sheet"},
      {"利润表", "income-statement"},
      {"现金流量表", "cash-flow"},
      {"费用报销单", "expense-claim"},
      {"年度预算表", "annual-budget"}}},
    {"人事管理",
     {{"员工信息表", "staff-info"},
      {"考勤表", "attendance"},
      {"工资表", "payroll"},
      {"绩效考核表", "performance"},
      {"排班表", "shift-schedule"}}},
    {"销售统计",
     {{"销售业绩统计表", "sales-performance"},
      {"客户信息管理表", "customers"},
      {"月度销售报表", "monthly-sales"},
      {"订单跟踪表", "order-tracking"},
      {"销售提成计算表", "commission"}}},
    {"项目管理",
     {{"甘特图进度表", "gantt"},
      {"项目预算表", "project-budget"},
      {"任务分配表", "task-assignment"},
      {"周计划表", "weekly-plan"},
      {"风险登记表", "risk-register"}}},
    {"仓储物流",
     {{"出入库明细表", "stock-flow"},
      {"库存盘点表", "stocktaking"},
      {"物料清单", "bill-of-materials"},
      {"采购明细表", "purchases"},
      {"供应商信息表", "suppliers"}}},
    {"生活记录",
     {{"家庭记账本", "household-ledger"},
      {"旅行计划表", "travel-plan"},
      {"健身打卡表", "fitness-log"},
      {"学习计划表", "study-plan"},
      {"装修预算表", "renovation-budget"}}},
};

// Six sections of four topics give 24 contract templates with ids 4001 to 4024.
const std::vector<Section> kContract = {
    {"租赁合同",
     {{"房屋租赁合同", "house-lease"},
      {"商铺租赁合同", "shop-lease"},
      {"车位租赁合同", "parking-lease"},
      {"设备租赁合同", "equipment-lease"}}},
    {"劳动合同",
     {{"劳动合同", "labor"},
      {"实习协议", "internship-agreement"},
      {"劳务合同", "service-labor"},
      {"保密协议", "nda"}}},
    {"买卖合同",
     {{"商品购销合同", "sales"},
      {"二手车买卖合同", "used-car"},
      {"房屋买卖合同", "house-sale"},
      {"设备采购合同", "equipment-purchase"}}},
    {"服务合同",
     {{"技术服务合同", "tech-service"},
      {"装修工程合同", "renovation"},
      {"委托代理合同", "agency"},
      {"广告设计服务合同", "ad-design-service"}}},
    {"合作协议",
     {{"战略合作协议", "strategic-cooperation"},
      {"股东合作协议", "shareholders"},
      {"加盟合作协议", "franchise-agreement"},
      {"项目合作协议", "project-cooperation"}}},
    {"借款担保",
     {{"个人借款合同", "personal-loan"},
      {"借条", "iou"},
      {"还款协议", "repayment"},
      {"担保合同", "guarantee"}}},
};

const std::vector<Style> kContractStyles = {
    {"通用版", "general", 1},
    {"标准版", "standard", 10},
    {"简易版", "simple", 0},
    {"详细版", "detailed", 4},
};

const std::vector<Style> kAdStyles = {
    {"创意", "creative", 6}, {"高端", "premium", 5}, {"扁平", "flat", 7},
    {"国潮", "guochao", 8},  {"清新", "fresh", 2},   {"炫酷", "cool", 11},
};

// Twenty-four ad templates with ids 5001 to 5024.
const std::vector<Section> kAd = {
    {"海报",
     {{"招聘海报", "hiring-poster"},
      {"开业海报", "opening-poster"},
      {"促销海报", "sale-poster"},
      {"讲座海报", "lecture-poster"}}},
    {"宣传单",
     {{"培训班招生宣传单", "class-flyer"},
      {"餐饮宣传单", "restaurant-flyer"},
      {"房地产宣传单", "estate-flyer"},
      {"健身房宣传单", "gym-flyer"}}},
    {"易拉宝",
     {{"企业展架易拉宝", "company-banner"},
      {"教育机构易拉宝", "school-banner"},
      {"美容院易拉宝", "beauty-banner"},
      {"活动签到易拉宝", "event-banner"}}},
    {"邀请函",
     {{"年会邀请函", "party-invitation"},
      {"婚礼邀请函", "wedding-invitation"},
      {"发布会邀请函", "launch-invitation"},
      {"开业邀请函", "opening-invitation"}}},
    {"名片",
     {{"商务名片", "business-card"},
      {"创意名片", "creative-card"},
      {"简约名片", "simple-card"},
      {"律师名片", "lawyer-card"}}},
    {"菜单",
     {{"咖啡店菜单", "cafe-menu"},
      {"中餐厅菜单", "restaurant-menu"},
      {"奶茶店价目表", "tea-menu"},
      {"西餐厅菜单", "bistro-menu"}}},
};

// One category's recipe. Ids start at firstId and grow by one per topic across all its sections,
// every file gets ext, and page counts fall between pagesMin and pagesMax inclusive.
struct CategorySource {
    Category category;
    int firstId;
    const char* ext;
    const std::vector<Section>* sections;
    const std::vector<Style>* styles;
    int pagesMin;
    int pagesMax;
};

// Deterministic spread of counts from an id, so numbers look natural but never change.
int Spread(int id, int salt, int low, int high) {
    // The salt lets one id give unrelated values for different fields. All arithmetic is unsigned
    // 32-bit, so it wraps the same way on every run and platform.
    uint32_t h = static_cast<uint32_t>(id) * 2654435761u + static_cast<uint32_t>(salt) * 40503u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    // Taking h modulo the width of the range keeps the result between low and high inclusive.
    // Callers pass high >= low, and equal bounds always give low.
    return low + static_cast<int>(h % static_cast<uint32_t>(high - low + 1));
}

// Contract titles put the topic first and the style in full-width brackets, as in "房屋租赁合同范本（通用版）".
// The other categories join style, topic and a suffix, as in "简约商务风年终总结汇报PPT模板". The final return
// covers a value outside the five cases.
std::string TitleFor(Category c, const Style& style, const Topic& topic) {
    switch (c) {
        case Category::Ppt:
            return std::string(style.name) + topic.name + "PPT模板";
        case Category::Word:
            return std::string(style.name) + topic.name + "Word模板";
        case Category::Excel:
            return std::string(style.name) + topic.name + "Excel模板";
        case Category::Contract:
            return std::string(topic.name) + "范本（" + style.name + "）";
        case Category::Ad:
            return std::string(style.name) + topic.name + "设计模板";
    }
    return topic.name;
}

}  // namespace

// For id 1001, slug "business-annual-summary" and ext "pptx", this gives
// "1001_business-annual-summary.pptx".
std::string Template::FileName() const {
    return std::to_string(id) + "_" + slug + "." + ext;
}

// The category key names the folder, as in "/down/ppt/1001_business-annual-summary.pptx".
std::string Template::FilePath() const {
    return std::string("/down/") + CategoryKey(category) + "/" + FileName();
}

// Named by id alone, which is unique because each category's firstId range is separate.
std::string Template::ThumbPath() const {
    return "/thumb/" + std::to_string(id) + ".svg";
}

// These keys are the ones CategoryFromKey accepts. A value outside the enum falls back to "ppt".
const char* CategoryKey(Category c) {
    switch (c) {
        case Category::Ppt:
            return "ppt";
        case Category::Word:
            return "word";
        case Category::Excel:
            return "excel";
        case Category::Contract:
            return "contract";
        case Category::Ad:
            return "ad";
    }
    return "ppt";
}

// A value outside the enum gives an empty string.
const char* CategoryName(Category c) {
    switch (c) {
        case Category::Ppt:
            return "PPT模板";
        case Category::Word:
            return "WORD模板";
        case Category::Excel:
            return "EXCEL表格";
        case Category::Contract:
            return "合同模板";
        case Category::Ad:
            return "广告设计";
    }
    return "";
}

// Tries the five categories in order. When no key matches, out is left untouched, so callers must
// check the result.
bool CategoryFromKey(const std::string& key, Category& out) {
    for (Category c :
         {Category::Ppt, Category::Word, Category::Excel, Category::Contract, Category::Ad}) {
        if (key == CategoryKey(c)) {
            out = c;
            return true;
        }
    }
    return false;
}

// Any index is reduced modulo twelve, so 13 selects palette 1.
const Palette& PaletteAt(int index) {
    return kPalettes[static_cast<size_t>(index) % kPalettes.size()];
}

Catalog::Catalog() {
    // The firstId values are a thousand apart, so each category keeps its own id range while it
    // has fewer than 1000 topics.
    const CategorySource sources[] = {
        {Category::Ppt, 1001, "pptx", &kPpt, &kPptStyles, 16, 32},
        {Category::Word, 2001, "docx", &kWord, &kWordStyles, 1, 8},
        {Category::Excel, 3001, "xlsx", &kExcel, &kExcelStyles, 1, 4},
        {Category::Contract, 4001, "docx", &kContract, &kContractStyles, 3, 7},
        {Category::Ad, 5001, "pptx", &kAd, &kAdStyles, 1, 3},
    };
    for (const auto& source : sources) {
        // index runs across all sections of one source and restarts at zero for the next category;
        // inSection restarts for each section.
        int index = 0;
        for (const auto& section : *source.sections) {
            int inSection = 0;
            for (const auto& topic : section.topics) {
                // Takes index*5 + index/6 modulo the style count. For PPT's twelve styles, index 1
                // gives 5, and index 6 gives 31 mod 12 = 7. With five styles the index*5 term
                // drops out, so Word and Excel templates change style only every six topics.
                const Style& style =
                    (*source.styles)[(index * 5 + index / 6) % source.styles->size()];
                Template t;
                t.id = source.firstId + index;
                t.category = source.category;
                t.sub = section.sub;
                t.topic = topic.name;
                t.title = TitleFor(source.category, style, topic);
                t.slug = std::string(style.slug) + "-" + topic.slug;
                t.ext = source.ext;
                // The first template of every section is free, so a new account always
                // finds something to download without points.
                t.vip = inSection != 0 && Spread(t.id, 1, 0, 9) < 5;
                // Downloads fall between 120 and 9800, pages within the category's range, and
                // layout is one of four. Each uses its own salt, so the values for one id vary
                // independently.
                t.downloads = Spread(t.id, 2, 120, 9800);
                t.pages = Spread(t.id, 3, source.pagesMin, source.pagesMax);
                // The palette follows the style, not the id, so templates of one style share
                // colours.
                t.paletteIndex = style.palette;
                t.layout = Spread(t.id, 4, 0, 3);
                templates_.push_back(std::move(t));
                ++index;
                ++inSection;
            }
        }
    }
    // A few templates carry hundreds of megabytes of media, so that the client's progress
    // and cancel can be seen on a fast loopback.
    struct Large {
        int id;
        uint64_t bytes;
        const char* prefix;
    };
    // These ids are the last templates of PPT, Word and Ad, and 300ull << 20 is 300 MiB. Each also
    // gets a title prefix and loses vip, overriding the value set above.
    for (const Large& large :
         {Large{1036, 300ull << 20, "【高清素材包】"}, Large{2030, 200ull << 20, "【含高清图库】"},
          Large{5024, 600ull << 20, "【印刷级源文件】"}}) {
        // Matches by id over the whole list; an id not in the catalog is skipped.
        for (auto& t : templates_) {
            if (t.id == large.id) {
                t.largeBytes = large.bytes;
                t.title = large.prefix + t.title;
                t.vip = false;
            }
        }
    }
}

// Linear search. The pointer points into templates_, which only the constructor fills, so it stays
// valid while the Catalog lives.
const Template* Catalog::Find(int id) const {
    for (const auto& t : templates_)
        if (t.id == id)
            return &t;
    return nullptr;
}

// Keeps construction order, so results come section by section and topic by topic.
std::vector<const Template*> Catalog::InCategory(Category c) const {
    std::vector<const Template*> out;
    for (const auto& t : templates_)
        if (t.category == c)
            out.push_back(&t);
    return out;
}

}  // namespace lumat::devstore
