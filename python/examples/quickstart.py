# The README's ten-line script: list, open by serial number, home, move.
# It ends where it began its move, so it may be run again and again.
import qdxlink

print(qdxlink.list_controllers())
with qdxlink.Controller("QDX00001") as ctl:    # by its bridge's serial number
    ctl.initialise(step_mode=0)                 # the panel's Open Device, in full steps
    x = ctl.channel(1)
    x.home(speed=500, wait=True, timeout=60)    # forward to the home switch; 0 there
    print(x.position, x.status.switch_closed)
    x.goto(-400, wait=True, timeout=30)         # position in microsteps, timeout in s
    print(x.position, x.status.motion, f"{x.vcc:.1f} V")
