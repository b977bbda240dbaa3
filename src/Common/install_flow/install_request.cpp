/*
 * Copies the configuration's values into a run's own facts, so that the run need not read the
 * configuration again.
 */
#include "Common/install_flow/install_request.h"

ProductFacts ProductFacts::From(const CConfigure* config) {
  ProductFacts facts;
  // Without a configuration the facts keep their defaults: not loaded, kSourceNothing, zero ids
  // and empty texts.
  if (!config) return facts;
  facts.loaded = config->load_state == CConfigure::kLoaded;
  facts.config_source = config->config_source;
  facts.downloader_id = config->Downloader_id;
  facts.software_id = config->Software_id;
  facts.site_id = config->Site_id;
  facts.software_name = config->Software_name;
  facts.software_version = config->Software_version;
  facts.download_url = config->Download_url;
  facts.extra_download_url = config->Extra_download_url;
  facts.md5 = config->Md5;
  facts.md5_extra = config->Md5_extra;
  facts.process_name = config->Process_name;
  facts.page_url = config->Cnet_download_url;
  facts.download_urls = config->download_urls;
  return facts;
}
