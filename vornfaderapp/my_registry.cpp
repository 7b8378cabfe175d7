// The node registry: discovered node IDs (the master's live answer list) and claimed ones.
#include "vornfaderapp/my_app.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "drive/program_log.h"

std::vector<int> MyApp::ActiveID;
std::shared_ptr<canopen::NodeList> MyApp::Nodes = std::make_shared<canopen::NodeList>();

void MyApp::addVorns(int id) {
  ActiveID.push_back(id);
  drive::logLine("Adding Vorn...");
}

void MyApp::removeVorn(int id) {
  const auto claim = std::ranges::find(ActiveID, id);
  if (claim == ActiveID.end()) {
    throw std::invalid_argument("node " + std::to_string(id) +
                                " cannot be released: no window has claimed it");
  }
  ActiveID.erase(claim);
  drive::logLine("Removing Vorn...");
}

std::vector<int>& MyApp::getVorns() {
  return ActiveID;
}

void MyApp::updateNodes(std::shared_ptr<canopen::NodeList> nodes) {
  Nodes = std::move(nodes);
}

std::shared_ptr<canopen::NodeList> MyApp::getNodes() {
  return Nodes;
}
