/* The web-log client for programs outside the downloader (installer scripts
 * and other tools). libweblog.so exports these functions with C linkage; load
 * it with dlopen or link it. Service addresses come from the downloader's
 * settings file: $DOWNLOADER_CONF, else downloader.conf beside the calling
 * program, read once per process. The downloader has the same functions
 * built in and does not load the library.
 *
 * A client is an object whose first member points at a table of ten
 * functions, in the order below; call them with the client itself as first
 * argument. One request at a time per client. */
#ifndef DOWNLOADER_WEBLOG_EXPORT_H
#define DOWNLOADER_WEBLOG_EXPORT_H

#if defined(__GNUC__)
#define WEBLOG_API __attribute__((visibility("default")))
#else
#define WEBLOG_API
#endif

#ifdef __cplusplus
class IWebLog;
extern "C" {
#else
typedef struct IWebLog IWebLog;

typedef struct IWebLogVtbl {
  int (*AddUserLog)(IWebLog* self, int operation_id, int result, const char* result_data,
                    int software_id, int language_id, int site_id, const char* current_version,
                    const char* email, int activity_id, int version_id);
  int (*GetUserId)(IWebLog* self, const char** identity_guid, const char** user_id);
  int (*Reserved2)(IWebLog* self);
  int (*Reserved3)(IWebLog* self);
  int (*Reserved4)(IWebLog* self);
  int (*Reserved5)(IWebLog* self);
  int (*QueryTools)(IWebLog* self, const char** answer, int software_id, int language_id);
  int (*QueryDownloader)(IWebLog* self, const char** answer, int software_id, int language_id,
                         int site_id);
  int (*ReportLog)(IWebLog* self, int software_id, const char* email, const char* content,
                   const char* upload_id);
  int (*PostAnalyticsEvent)(IWebLog* self, const char* property_id,
                            const char* application_name, const char* application_version,
                            const char* category, const char* action, const char* label,
                            const char* custom_dimensions);
} IWebLogVtbl;

struct IWebLog {
  const IWebLogVtbl* vtbl;
};
#endif

/* Makes a new client; NULL when memory runs out. */
WEBLOG_API IWebLog* CreateExportObj(void);

/* Destroys a client made by CreateExportObj; NULL is ignored. */
WEBLOG_API void DestroyExportObj(IWebLog* client);

/* Makes the client abandon the request it is making and fail every later one
 * at once. May be called from any thread while another thread uses the
 * client; the client must still be destroyed with DestroyExportObj. */
WEBLOG_API void CancelExportObj(IWebLog* client);

/* Reports a user operation in the background: returns 0 at once; a thread
 * establishes the user identity and sends the operation with result 1. */
WEBLOG_API int NSISLog(int operation_id, int software_id, int language_id, int site_id);

#ifdef __cplusplus
}
#endif

#endif /* DOWNLOADER_WEBLOG_EXPORT_H */
