# The README's ten-line script: list, open by serial number, move, home.
import qdxlink

print(qdxlink.list_controllers())
with qdxlink.Controller("QDX00001") as ctl:    # by its bridge's serial number
    ctl.initialise(step_mode=0)                 # the panel's Open Device, in full steps
    x = ctl.channel(1)
    x.goto(400, wait=True, timeout=10)          # position in microsteps, timeout in s
    print(x.position, x.status.motion, f"{ctl.vcc:.1f} V")
    x.home(speed=500, wait=True, timeout=60)    # to the home switch; 0 there
    print(x.position, x.status.switch_closed)
