/*
 * Builds the service under test from its parts and supplies the data it is fed. SetUp opens the
 * store, writes and loads the products file and the token, and then starts the server on a thread
 * of its own. The server works on store_, products_ and access_, which stay in place when
 * StartServer is called again, so stored events outlast a restart within a test. Results can be
 * read over HTTP with FunnelJson or straight from the store with StoredEvents.
 */
#include "services_fixture.h"

#include "postgres_cluster.h"
#include "sqlite_store.h"

namespace services_test {

std::unique_ptr<services::Store> NewStore(const std::string& kind, const testing_support::TempDir& dir,
                                          std::string* skip) {
  if (kind == "sqlite") return services::OpenStore("sqlite:" + dir.File("events.db"));
  // Any kind but "sqlite" comes here. Null means that the server is not installed or did not
  // start.
  PostgresCluster* cluster = PostgresCluster::Shared();
  if (!cluster) {
    *skip = "PostgreSQL cannot run here: " + PostgresCluster().error();
    return nullptr;
  }
  return services::OpenStore(cluster->NewDatabase());
}

std::string DemoProducts(const std::string& url) {
  return "<?xml version=\"1.0\"?>\n<Products>\n"
         "  <Downloader>\n"
         "    <Downloader_id>192</Downloader_id><Software_id>0</Software_id><Site_id>127</Site_id>\n"
         "    <Downloader_type>1</Downloader_type><Software_name>MorvenneClipforge</Software_name>\n"
         "    <Software_version>1.0.0.0</Software_version><Process_name>VeltraVideoConverter.exe</Process_name>\n"
         "    <Download_url>" + url + "</Download_url><Extra_download_url>" + url + "</Extra_download_url>\n"
         "    <Md5>0123456789abcdef0123456789abcdef</Md5><Filesize>1234</Filesize>\n"
         "  </Downloader>\n"
         "  <Downloader language=\"2\">\n"
         "    <Downloader_id>192</Downloader_id><Site_id>127</Site_id>\n"
         "    <Software_name>MorvenneClipforge-zh</Software_name>\n"
         "    <Software_version>1.0.0.0</Software_version><Process_name>VeltraVideoConverter.exe</Process_name>\n"
         "    <Download_url>" + url + "</Download_url>\n"
         "    <Md5>0123456789abcdef0123456789abcdef</Md5><Filesize>1234</Filesize>\n"
         "  </Downloader>\n"
         "  <Geolocation prefix=\"127.0.0.\" country=\"Loopland\" code=\"LL\" city=\"Localton\"/>\n"
         "</Products>\n";
}

std::string HitBody(const std::string& category, const std::string& action, const std::string& label,
                    const std::string& client, const std::string& product) {
  // The arguments are joined in without encoding, so an & inside one would start a new field.
  return "v=1&tid=UA-000000000-1&cid=" + client + "&t=event&ec=" + category + "&ea=" + action + "&el=" + label +
         "&an=Downloader&av=2.5.0.1&cd1=2.5.0.1&cd2=SEO&cd3=TAVCN&cd4=" + product +
         "&cd5=US&cd6=en&cd7=Debian GNU/Linux 12 (bookworm)";
}

std::vector<std::string> InstalledAndStartedRun(const std::string& client) {
  // The seven numbered "Download" hits mark the steps in order, with the other reports where they
  // fall between them. All carry the same client id, which ties them into one run.
  return {
      HitBody("DownloaderInfo00", "launchDownloader001", "", client),
      HitBody("CrashRate", "Start", "", client),
      HitBody("PC", "SysOS", "Debian GNU/Linux 12 (bookworm) 64bit", client),
      HitBody("Download", "1.Launch", "", client),
      HitBody("DownloaderInfo00", "ClickInstall001", "", client),
      HitBody("Download", "2.DownStart", "", client),
      HitBody("Other", "SetLanguage", "English", client),
      HitBody("Download", "3.Downloading...", "First", client),
      HitBody("DownloadSpeed", "Server", "12.5MB/s", client),
      HitBody("DownloadTime", "Server", "[1~10s]", client),
      HitBody("DownloaderInfo00", "DownloadSuccess001", "", client),
      HitBody("Download", "4.DownFinsh", "First", client),
      HitBody("Download", "5.ProgramInstall", "First", client),
      HitBody("DownloaderInfo00", "InstallFinish001", "", client),
      HitBody("Download", "6.ProgramFinsh", "First", client),
      HitBody("DownloaderInfo00", "Start001", "", client),
      HitBody("Download", "7.ProgramLaunch", "", client),
      HitBody("CrashRate", "Close", "", client),
  };
}

void ServicesTest::SetUp() {
  std::string skip;
  store_ = NewStore(GetParam(), dir_, &skip);
  // GTEST_SKIP returns from SetUp, so after a skip there is no server, and products_ and access_
  // stay null.
  if (!store_) GTEST_SKIP() << skip;
  testing_support::WriteFile(dir_.File("products.xml"), DemoProducts("https://downloads.example/Setup.exe"));
  // The file ends with a line break, but FunnelJson sends the token without it.
  testing_support::WriteFile(dir_.File("token"), std::string(kToken) + "\n");
  products_ = std::make_unique<services::Products>(dir_.File("products.xml"));
  access_ = std::make_unique<services::Access>(dir_.File("token"));
  StartServer();
}

// Also runs after a skipped SetUp; StopServer then finds neither server nor thread and does
// nothing.
void ServicesTest::TearDown() { StopServer(); }

void ServicesTest::StartServer(services::Limits limits) {
  // The old thread must be joined first: assigning to a std::thread that is still joinable ends
  // the process.
  StopServer();
  // Replaces whatever thread count the caller passed in.
  limits.threads = 16;
  server_ = std::make_unique<services::ServicesServer>(*products_, *store_, *access_, limits);
  // Port 0 lets the system pick a free one. It may differ after a restart, so a client made
  // earlier can point to the old port.
  port_ = server_->Bind("127.0.0.1", 0);
  ASSERT_GT(port_, 0);
  thread_ = std::thread([this] { server_->Listen(); });
  ASSERT_TRUE(testing_support::WaitFor([this] { return server_->running(); }, std::chrono::seconds(5)));
}

void ServicesTest::StopServer() {
  // Stop makes Listen return, the join waits for that, and only then is the server destroyed,
  // since the thread uses it until its end.
  if (server_) server_->Stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

httplib::Client ServicesTest::Client() const {
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(5);
  client.set_read_timeout(10);
  // Targets go as written, as the downloader's requests do.
  client.set_url_encode(false);
  return client;
}

httplib::Result ServicesTest::Post(const std::string& path, const std::string& body, const std::string& type) const {
  return Client().Post(path, body, type);
}

httplib::Result ServicesTest::Get(const std::string& path, const httplib::Headers& headers) const {
  return Client().Get(path, headers);
}

std::string ServicesTest::FunnelJson(const std::string& query) const {
  const auto r = Get("/api/funnel" + query, {{"Authorization", std::string("Bearer ") + kToken}});
  // No answer and any status but 200 both give an empty string, for which JsonNumber returns -1.
  if (!r || r->status != 200) return {};
  return r->body;
}

int64_t JsonNumber(const std::string& json, const std::string& key) {
  // The quotes and the colon keep a key from matching inside a longer one. The first match counts,
  // and stoll stops at the first character after the digits: "launched" in {"launched":12,"x":3}
  // gives 12.
  const std::string needle = "\"" + key + "\":";
  const size_t at = json.find(needle);
  if (at == std::string::npos) return -1;
  return std::stoll(json.substr(at + needle.size()));
}

int64_t ServicesTest::StoredEvents() const {
  // Asks the store directly, so the count does not depend on the HTTP routes.
  return std::stoll(store_->Select("SELECT COUNT(*) FROM events", {}).at(0).at(0));
}

// The parameter becomes part of the test's name, where gtest takes only letters, digits and
// underscores.
std::string StoreName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

}  // namespace services_test
