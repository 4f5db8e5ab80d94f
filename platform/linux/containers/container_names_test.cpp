/*
 * Tests name lookup against fake state trees under a fresh temporary directory. One valid file is
 * written for each runtime form. Missing, malformed, wrongly typed and path-escaping inputs must
 * all give an empty name.
 */
#include "container_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace linux_containers {
namespace {

namespace fs = std::filesystem;

class ContainerNames : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/vesk-names-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the created directory's
        // path.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // Follows the order of the RuntimeStateDirectories fields: docker, storage, containerd.
        dirs_ = {root_ + "/docker", root_ + "/storage", root_ + "/containerd"};
    }
    void TearDown() override { fs::remove_all(root_); }
    void Write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    std::string root_;
    RuntimeStateDirectories dirs_;
};

TEST_F(ContainerNames, FromEachRuntimesStateFiles) {
    Write(dirs_.docker + "/containers/aaaa/config.v2.json", R"({"ID":"aaaa","Name":"/nginx"})");
    Write(dirs_.storage + "/vfs-containers/containers.json",
          R"([{"id":"bbbb","names":["web"]},{"id":"cccc","names":["k8s_app_pod_ns_uid_0"]}])");
    Write(dirs_.containerd + "/io.containerd.runtime.v2.task/k8s.io/dddd/config.json",
          R"({"annotations":{"io.kubernetes.cri.container-name":"api"}})");
    Write(dirs_.containerd + "/io.containerd.runtime.v2.task/default/eeee/config.json",
          R"({"annotations":{"nerdctl/name":"cache"}})");
    EXPECT_EQ(ContainerName(dirs_, "docker", "aaaa"), "nginx");
    EXPECT_EQ(ContainerName(dirs_, "podman", "bbbb"), "web");
    EXPECT_EQ(ContainerName(dirs_, "crio", "cccc"), "k8s_app_pod_ns_uid_0");
    EXPECT_EQ(ContainerName(dirs_, "containerd", "dddd"), "api");
    EXPECT_EQ(ContainerName(dirs_, "containerd", "eeee"), "cache");
}

TEST_F(ContainerNames, MissingBrokenOrHostileGiveNone) {
    Write(dirs_.docker + "/containers/bad/config.v2.json", "{not json");
    Write(dirs_.docker + "/containers/num/config.v2.json", R"({"Name":42})");
    // An object where containers.json should hold an array is skipped.
    Write(dirs_.storage + "/overlay-containers/containers.json", R"({"id":"x"})");
    // Placed where docker/containers/../../containers/secret resolves, so this file would be read
    // if that id were not refused.
    Write(root_ + "/containers/secret/config.v2.json", R"({"Name":"/leak"})");
    EXPECT_EQ(ContainerName(dirs_, "docker", "absent"), "");
    EXPECT_EQ(ContainerName(dirs_, "docker", "bad"), "");
    EXPECT_EQ(ContainerName(dirs_, "docker", "num"), "");
    EXPECT_EQ(ContainerName(dirs_, "podman", "x"), "");
    EXPECT_EQ(ContainerName(dirs_, "docker", "../../containers/secret"), "");
    EXPECT_EQ(ContainerName(dirs_, "nspawn", "box"), "");  // named by its cgroup instead
}

}  // namespace
}  // namespace linux_containers
