/*
 * Passes each command of the service screen on as one call to the peer that carries it out,
 * keeping no state and making no decision of its own. Conditions such as whether the program has
 * already ended are therefore tested in the peer, as Lifecycle does. Most handlers have the same
 * name on both sides, so a press can be followed by name; a few change it, as Connect_Click does
 * to ConnectLink. The peers' headers are included here because the calls need complete types,
 * which the router's header only declares.
 */
#include "app/Form1Router.h"

#include "app/Lifecycle.h"
#include "bivex/KermitTransfer.h"
#include "flash/UpgradeEngine.h"
#include "inventory/FileSearch.h"
#include "startscreen/StartScreen.h"
#include "ui/ServiceScreen.h"

namespace nvx::app {

void Form1Router::Command1_Click() { m_peers.engine.connection.Command1_Click(); }
void Form1Router::Command3_Click() { m_peers.engine.connection.Command3_Click(); }
void Form1Router::Command4_Click() { m_peers.engine.channel.Command4_Click(); }
void Form1Router::Command11_Click() { m_peers.engine.connection.Command11_Click(); }
void Form1Router::Command19_Click() { m_peers.engine.channel.Command19_Click(); }
void Form1Router::Command6_Click() { m_peers.transfer.Form1_Command6_Click(); }
void Form1Router::Command7_Click() { m_peers.transfer.Form1_Command7_Click(); }
void Form1Router::cmdFileSearch_Click() { m_peers.search.show(); }
void Form1Router::Command20_Click() { m_peers.startScreen.LaunchUpdater(); }
void Form1Router::Command9_Click() { m_peers.service.Command9_Click(); }
void Form1Router::Command8_Click() { m_peers.engine.flasher.Command8_Click(); }
void Form1Router::Command10_Click() { m_peers.engine.flasher.Command10_Click(); }
void Form1Router::Command12_Click() { m_peers.engine.backup.Command12_Click(); }
void Form1Router::Command2_Click() { m_peers.engine.restore.Command2_Click(); }
void Form1Router::Command15_Click() { m_peers.engine.sequencer.Command15_Click(); }
void Form1Router::Command5_Click() { m_peers.engine.sequencer.Command5_Click(); }
void Form1Router::Command13_Click() { m_peers.engine.sequencer.Command13_Click(); }
void Form1Router::Command14_Click() { m_peers.engine.cycler.Command14_Click(); }
void Form1Router::Command16_Click() { m_peers.engine.flasher.Command16_Click(); }
void Form1Router::Command17_Click() { m_peers.engine.flasher.Command17_Click(); }
void Form1Router::Command18_Click() { m_peers.engine.cycler.Command18_Click(); }

// Lifecycle saves the settings if SaveOnExit is set, closes the link and ends the program. The
// advanced-mode marker files are not removed on this path.
void Form1Router::exitcomm_Click() { m_peers.lifecycle.exitcomm_Click(); }
void Form1Router::aboutcomm_Click() { m_peers.startScreen.mnuAbout_Click(); }
void Form1Router::Connect_Click() { m_peers.engine.connection.ConnectLink(); }
void Form1Router::settings_Click() { m_peers.service.settings_Click(); }
void Form1Router::disconnect_Click() { m_peers.engine.connection.disconnect_Click(); }
void Form1Router::ksend_Click() { m_peers.transfer.Form1_ksend_Click(); }
void Form1Router::kreceive_Click() { m_peers.transfer.Form1_kreceive_Click(); }
// Flips the item's check mark and copies it to the settings in memory. With the mark off nothing
// is saved at exit, so the file keeps its earlier value.
void Form1Router::saveonexit_Click() { m_peers.lifecycle.saveonexit_Click(); }
void Form1Router::connectatstart_Click() { m_peers.lifecycle.connectatstart_Click(); }
void Form1Router::transferItem_Click(const std::string& caption) {
    m_peers.service.transferItem_Click(caption);
}

void Form1Router::Exchange_KeyPress(int code) { m_peers.engine.channel.Exchange_KeyPress(code); }
void Form1Router::Form_Unload() { m_peers.lifecycle.ShutDown(); }

}  // namespace nvx::app
