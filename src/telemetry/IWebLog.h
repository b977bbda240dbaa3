// The web-log client's interface: ten virtual slots in a fixed order, so that
// programs built separately (see weblog_export.h) can call a client made by
// CreateExportObj. Results are 0 for success and -1 for failure unless a slot
// says otherwise. Texts are narrow (UTF-8) and zero-terminated; texts handed
// back through out-pointers belong to the client and stay valid until the
// same operation is called again or the client is destroyed.
//
// A client carries one request at a time: callers serialise their use.
// Clients are destroyed with DestroyExportObj (or, for clients made in
// process, by deleting the concrete class), never through this interface.
#pragma once

class IWebLog {
 public:
  // Slot 0: the user-operation log. 0 when the service answered a non-empty body.
  virtual int AddUserLog(int operation_id, int result, const char* result_data, int software_id,
                         int language_id, int site_id, const char* current_version,
                         const char* email, int activity_id, int version_id) = 0;
  // Slot 1: the user identity. 0 with both pointers set; -1 when no identity
  // could be established.
  virtual int GetUserId(const char** identity_guid, const char** user_id) = 0;
  // Slots 2 to 5: reserved places; they always fail with -1.
  virtual int Reserved2() = 0;
  virtual int Reserved3() = 0;
  virtual int Reserved4() = 0;
  virtual int Reserved5() = 0;
  // Slot 6: the tools query. 0 with the pointer set to the answer.
  virtual int QueryTools(const char** answer, int software_id, int language_id) = 0;
  // Slot 7: the downloader query. 0 with the pointer set to the answer.
  virtual int QueryDownloader(const char** answer, int software_id, int language_id,
                              int site_id) = 0;
  // Slot 8: the report log. 0 when the service answered a non-empty body.
  virtual int ReportLog(int software_id, const char* email, const char* content,
                        const char* upload_id) = 0;
  // Slot 9: one analytics "event" hit. 0 accepted; -1 request failed, status
  // not 200 or empty answer; -2 a required argument empty (no request); -3 the
  // answer was not the service's image.
  virtual int PostAnalyticsEvent(const char* property_id, const char* application_name,
                                 const char* application_version, const char* category,
                                 const char* action, const char* label,
                                 const char* custom_dimensions) = 0;

 protected:
  IWebLog() = default;
  ~IWebLog() = default;
  IWebLog(const IWebLog&) = delete;
  IWebLog& operator=(const IWebLog&) = delete;
};
