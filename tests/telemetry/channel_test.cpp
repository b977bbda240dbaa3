// Distribution channel detection.
#include <gtest/gtest.h>

#include "FuntionImpl/reporter_facts/channel.h"

namespace {

// Only these four sites count as paid. The second list holds direct neighbours such as 105, 107
// and 127, so a check by range instead of by exact number would fail, as well as 0 and -1.
TEST(TrafficType, PaidSitesArePpc) {
  for (int site : {106, 116, 125, 126}) EXPECT_EQ(GetTrafficType(site), "PPC") << site;
  for (int site : {0, 101, 105, 107, 118, 123, 127, 133, -1}) {
    EXPECT_EQ(GetTrafficType(site), "SEO") << site;
  }
}

// For 106 the address decides: "_bing" counts in any case when ".exe" or "_" follows, but not in
// "_bingo", and it wins over "_yahoo". Site 133 ignores the same ending. Numbers without a name,
// such as 104 or -7, come back as text.
TEST(ChannelName, Table) {
  struct Case {
    int site;
    const char* url;
    const char* channel;
  } cases[] = {
      {101, "", "QX"},
      {102, "", "Brevant"},
      {103, "", "Tool"},
      {105, "", "Card"},
      {106, "https://dl.example/App_Setup_bing.exe", "Bing"},
      {106, "https://dl.example/App_Setup_BING.exe", "Bing"},
      {106, "https://dl.example/App_bing_Setup.exe", "Bing"},
      {106, "https://dl.example/App_yahoo_x_bing_y.exe", "Bing"},
      {106, "https://dl.example/App_Setup_Yahoo.exe", "Yahoo"},
      {106, "https://dl.example/App_yahoo_1.exe", "Yahoo"},
      {106, "https://dl.example/App_Setup_bingo.exe", "QXNET"},
      {106, "", "QXNET"},
      {111, "", "Quillmere"},
      {114, "", "KD"},
      {116, "", "KDNET"},
      {118, "", "ZHCN"},
      {123, "https://dl.example/App_Online.exe", "VeltraOnline"},
      {123, "", "Veltra"},
      {124, "", "orvix"},
      {125, "", "VeltraNet"},
      {126, "https://dl.example/App_OrvixBing.exe", "orvixnet-bing"},
      {126, "https://dl.example/App_orvixbing_x.exe", "orvixnet"},
      {127, "", "TAVCN"},
      {128, "", "BrevantNet"},
      {129, "", "Pellmark"},
      {130, "", "Quenta"},
      {131, "", "Sorvel"},
      {132, "", "Nimbrel"},
      {133, "https://dl.example/App_bing.exe", "TAVSoftware"},
      {0, "", "0"},
      {104, "https://dl.example/App_bing.exe", "104"},
      {-7, "", "-7"},
  };
  for (const Case& c : cases) {
    // The address is printed too, because several rows share one site number.
    EXPECT_EQ(GetChannelName(c.site, c.url), c.channel) << c.site << " " << c.url;
  }
}

}  // namespace
