/* The bare reference of the browser benchmark: one GtkWindow holding one WebKitWebView with
 * WebKit's default settings, maximised like the client's main window, loading the URL given
 * on the command line. With "nogpu" after the URL the view never composites with the GPU,
 * as the client's views do, which tells how much of a difference comes from that setting.
 * It runs until it is killed. */

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        g_printerr("usage: %s URL [nogpu]\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "browser bench reference");
    gtk_window_set_default_size(GTK_WINDOW(window), 870, 578);
    GtkWidget* view = webkit_web_view_new();
    if (argc > 2 && g_strcmp0(argv[2], "nogpu") == 0)
        webkit_settings_set_hardware_acceleration_policy(
            webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_window_maximize(GTK_WINDOW(window));
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
