// The node registry as the windows name it; the registry itself is the panel layer's.
#include "panel/node_registry.h"
#include "vornfaderapp/my_app.h"

void MyApp::addVorns(int id) {
  panel::registry::claim(id);
}

void MyApp::removeVorn(int id) {
  panel::registry::release(id);
}

std::vector<int>& MyApp::getVorns() {
  return panel::registry::claims();
}

void MyApp::updateNodes(std::shared_ptr<canopen::NodeList> nodes) {
  panel::registry::setDiscovered(std::move(nodes));
}

std::shared_ptr<canopen::NodeList> MyApp::getNodes() {
  return panel::registry::discovered();
}
