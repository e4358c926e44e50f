#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/Job.h"
#include "foundation/json/Serializable.h"
#include "messaging/ServerResourceHandlerBase.h"
#include "messaging/ServicePaths.h"

namespace ZT {

class RPC_Client;
class VolumeInfo;

// "fileUtils": "existence" (POST: which paths exist, answered later through the RPC client)
// and "resolveNaming" (POST: a naming template resolved without values). Existence is checked
// as the user who asked: a request whose sender the transport does not know is refused with 403.
class FileUtilsResource : public ServerResourceHandlerBase {
  public:
    static constexpr const char* kJobPool = "kx.p.file";
    static constexpr const char* kJobStrand = "kx.s.file";

    explicit FileUtilsResource(RPC_Client* rpcClient);
    const char* getResourceName() const override { return ServicePaths::Tessel::FileUtils::kName; }
};

class FileExistenceResource : public ServerResourceHandlerBase {
  public:
    // One request, or one path of it, and its answer.
    class FileExistencePayload : public Serializable {
      public:
        // False, writing nothing, unless each list asked for has one entry per path.
        bool populateJsonObject(json::Object& object) const override;
        Serializable* clone() const override { return new FileExistencePayload(*this); }

        std::vector<std::string> paths;
        std::vector<bool> exists;
        std::vector<std::shared_ptr<VolumeInfo>> volumeInfo;
        std::vector<bool> writeAccess;
        std::string rpcMethod = "bp.file.exists";
        std::string tag;
        bool shouldBatchQuery = true;
        bool shouldIncludeVolumeInfo = false;
        bool shouldCheckWriteAccess = false;
        uid_t asker = 0;  // the user the paths are checked as
    };

    class FileExistenceJob : public Job {
      public:
        FileExistenceJob(std::shared_ptr<FileExistencePayload> payload, RPC_Client* rpcClient);
        const char* getJobIdentifier() const override { return "zt.file.xist"; }
        eJobResult executeJob() override;

      private:
        std::shared_ptr<FileExistencePayload> _payload;
        RPC_Client* _rpcClient;
    };

    FileExistenceResource(RPC_Client* rpcClient, const std::string& pool, const std::string& strand);
    int16_t handlePostRequest(const RefPtr<ServerRequest>& request) override;
    const char* getResourceName() const override {
        return ServicePaths::Tessel::FileUtils::kExistence;
    }

  private:
    RPC_Client* _rpcClient;
    std::string _pool;
    std::string _strand;
};

class NamingTemplateResolver : public ServerResourceHandlerBase {
  public:
    int16_t handlePostRequest(const RefPtr<ServerRequest>& request) override;
    const char* getResourceName() const override {
        return ServicePaths::Tessel::FileUtils::kResolveNaming;
    }
};

}  // namespace ZT
